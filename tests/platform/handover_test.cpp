// A second start hands its link to the running instance over the local socket
// beside the instance lock.
#include "platform/instancelock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zv::platform;

namespace {

// Runs the hand-over on a thread of its own, as a second process would,
// while this thread's events deliver it.
bool handOver(const QString &title, const QString &text, const QString &folder, int timeoutMs = 3000)
{
    // -1 means the sender has not finished; it then stores 1 for a successful hand-over and 0 for
    // a failed one.
    std::atomic<int> result{-1};
    std::thread sender([&] { result = handToRunningInstance(title, text, timeoutMs, folder) ? 1 : 0; });
    QDeadlineTimer deadline(timeoutMs + 5000);
    // This thread owns the mailbox, so it must keep handling events or the sender would wait until
    // its timeout. The extra 5000 ms keeps this loop from giving up before the sender does.
    while (result.load() < 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    sender.join();
    // Handles events that arrived as the sender finished, so textReceived can fire before the
    // caller inspects what was received.
    QCoreApplication::processEvents();
    return result.load() == 1;
}

TEST(Handover, TheRunningInstanceReceivesTheLinkOnce)
{
    QTemporaryDir dir;
    InstanceMailbox mailbox;
    QStringList received;
    QObject::connect(&mailbox, &InstanceMailbox::textReceived, &mailbox,
                     [&](const QString &t) { received << t; });
    ASSERT_TRUE(mailbox.listen(QStringLiteral("Zorvan"), dir.path()));
    // A link containing bars and non-ASCII characters must arrive unchanged, exactly once.
    const QString link = QStringLiteral("Zorvan://1|宽容 序言 同步练习.doc|50688!317419!15998!0!|/");
    EXPECT_TRUE(handOver(QStringLiteral("Zorvan"), link, dir.path()));
    EXPECT_EQ(received, QStringList{link});
}

TEST(Handover, WithoutARunningInstanceItGivesUp)
{
    QTemporaryDir dir;
    // No listener exists, so the hand-over fails within the shortened 300 ms timeout.
    EXPECT_FALSE(handOver(QStringLiteral("Zorvan"), QStringLiteral("Zorvan://1|a|b|/"), dir.path(), 300));
}

TEST(Handover, ASocketFileLeftByACrashedInstanceIsReplaced)
{
    QTemporaryDir dir;
    // A plain file placed at the socket path stands where a crashed instance would have left its
    // socket; listen must still succeed.
    const QString stale = instanceSocketPath(QStringLiteral("Zorvan"), dir.path());
    {
        QFile f(stale);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    InstanceMailbox mailbox;
    QStringList received;
    QObject::connect(&mailbox, &InstanceMailbox::textReceived, &mailbox,
                     [&](const QString &t) { received << t; });
    ASSERT_TRUE(mailbox.listen(QStringLiteral("Zorvan"), dir.path()));
    EXPECT_TRUE(handOver(QStringLiteral("Zorvan"), QStringLiteral("Zorvan://2|a|http://x/y.doc|/"), dir.path()));
    EXPECT_EQ(received.size(), 1);
}

TEST(Handover, ATextOverTheBoundIsNotDelivered)
{
    QTemporaryDir dir;
    InstanceMailbox mailbox;
    QStringList received;
    QObject::connect(&mailbox, &InstanceMailbox::textReceived, &mailbox,
                     [&](const QString &t) { received << t; });
    ASSERT_TRUE(mailbox.listen(QStringLiteral("Zorvan"), dir.path()));
    // The mailbox read timeout (500 ms) is shorter than the sender's 1500 ms, so the mailbox can
    // stop reading before the sender gives up.
    mailbox.setReadTimeoutMs(500);
    // kMaxHandoverBytes + 10 ASCII characters are as many bytes in UTF-8, so the text is over the
    // bound. Only delivery is checked, not handOver's result.
    const QString huge(kMaxHandoverBytes + 10, u'a');
    handOver(QStringLiteral("Zorvan"), huge, dir.path(), 1500);
    EXPECT_TRUE(received.isEmpty());
}

} // namespace
