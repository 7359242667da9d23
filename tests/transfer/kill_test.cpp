// A downloading client killed with SIGKILL at three points of a 20 MiB
// download and started again each time: the task comes back from Efile.ls
// and its ".add" file, the ".add" never lists a mark whose bytes in the
// ".tmp" differ from the source, and the file completes byte-identical.
#include "tests/transfer/loopbacknode.h"
#include "tests/transfer/transferfixture.h"

#include "client/download/taskfiles.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::client::download;

namespace {

// 20 MiB, large enough that the three kills land mid-download.
constexpr qint64 kSize = 20ll * 1024 * 1024;

class KilledClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed seed keeps the source bytes the same on every run.
        bytes = test::randomBytes(kSize, 2024);
        const QString served = box.writeFile(QStringLiteral("node/big.mp4"), bytes);
        code = featureCode(served);
        ASSERT_TRUE(node.bound());
        node.serve(code, box.path(QStringLiteral("node")) + u'/', QStringLiteral("big.mp4"));
        ASSERT_TRUE(box.mkdir(QStringLiteral("client/downloads")));
        // The driver gets programDir as its first argument, and Efile.ls and computer/local.res
        // are read under it.
        programDir = box.path(QStringLiteral("client")) + u'/';
        folder = programDir + QStringLiteral("downloads/");
    }

    std::unique_ptr<QProcess> launch(const QStringList &args)
    {
        auto p = std::make_unique<QProcess>();
        p->setProgram(QStringLiteral(ZV_DOWNLOAD_DRIVER));
        p->setArguments(QStringList{programDir} + args);
        p->start();
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }
    QString addPath() const { return folder + QStringLiteral("big.mp4.add"); }
    QString tmpPath() const { return folder + QStringLiteral("big.mp4.tmp"); }
    // Yields 0 while readTaskFile gives nothing, so the polling below keeps waiting instead of
    // failing.
    qint64 marksListed() const
    {
        const auto f = readTaskFile(addPath());
        return f ? f->completedMarks.size() : 0;
    }
    // Every mark the task file claims holds the source's bytes.
    void checkClaims(int round)
    {
        SCOPED_TRACE("after kill " + std::to_string(round));
        QString why;
        const auto file = readTaskFile(addPath(), &why);
        ASSERT_TRUE(file) << why.toStdString();
        EXPECT_EQ(file->fileCode, code);
        EXPECT_TRUE(readEfile(programDir + QStringLiteral("Efile.ls")).contains(addPath()));
        const QByteArray tmp = test::fileBytes(tmpPath());
        for (qint64 m : file->completedMarks) {
            // The byte offset of mark m in the .tmp; the slice compared has markLength(kSize, m)
            // bytes.
            const qint64 at = m * kMarkBytes;
            const qint64 length = markLength(kSize, m);
            // This is checked before slicing, so a claim past the end of the .tmp fails here
            // instead of reading out of range.
            ASSERT_LE(at + length, tmp.size()) << "mark " << m << " claimed beyond the data file";
            EXPECT_TRUE(QByteArrayView(tmp).sliced(at, length) == QByteArrayView(bytes).sliced(at, length))
                << "mark " << m << " claimed with wrong bytes";
        }
        // One entry per kill, compared across restarts at the end.
        claimed << file->completedMarks.size();
    }

    test::Sandbox box;
    test::LoopbackNode node{QStringLiteral("127.0.0.1")};
    QByteArray bytes;
    QString code;
    QString programDir;
    QString folder;
    QList<qsizetype> claimed;
};

TEST_F(KilledClient, ResumesFromItsTaskFilesAndCompletesByteIdentical)
{
    const qint64 marks = markCountOf(kSize);
    std::unique_ptr<QProcess> driver =
        launch({QStringLiteral("add"), QStringLiteral("big.mp4"), folder, code, QStringLiteral("127.0.0.1"),
                QString::number(node.port())});
    int round = 0;
    for (const double at : {0.2, 0.5, 0.8}) {
        ++round;
        // The thresholds are the truncated 20%, 50% and 80% of the mark count; with 100 marks they
        // would be 20, 50 and 80.
        const qint64 wanted = qint64(at * double(marks));
        // The wait also ends if the driver exits, so the next assertion reports an early exit with
        // its stderr rather than a timeout.
        ASSERT_TRUE(test::waitFor([&] { return marksListed() >= wanted || driver->state() != QProcess::Running; }, 120000))
            << "no progress to " << wanted << " marks";
        ASSERT_EQ(driver->state(), QProcess::Running)
            << "the driver ended before the kill: " << driver->readAllStandardError().toStdString();
        // A kill gives the process no chance to flush or tidy up, so the checks see only what was
        // already on disk.
        driver->kill();
        ASSERT_TRUE(driver->waitForFinished(10000));
        EXPECT_EQ(driver->exitStatus(), QProcess::CrashExit);
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("big.mp4")));
        ASSERT_NO_FATAL_FAILURE(checkClaims(round));
        // A count equal to marks would mean the kill came after everything was claimed, leaving no
        // resume to test.
        EXPECT_LT(claimed.last(), marks) << "killed after the end";
        // "restore" carries no task details, so the new process must find the task through
        // Efile.ls and the .add file alone.
        driver = launch({QStringLiteral("restore")});
    }
    // After the third restart the driver is left to finish on its own.
    ASSERT_TRUE(test::waitFor([&] { return driver->state() != QProcess::Running; }, 180000));
    const QString out = QString::fromUtf8(driver->readAllStandardOutput());
    ASSERT_EQ(driver->exitCode(), 0) << driver->readAllStandardError().toStdString();

    std::cout << "marks listed at the kills:";
    for (qsizetype c : claimed)
        std::cout << ' ' << c;
    std::cout << " of " << marks << '\n';
    // Each kill must list at least as many marks as the one before.
    for (int i = 1; i < claimed.size(); ++i)
        EXPECT_GE(claimed[i], claimed[i - 1]) << "a restart lost recorded marks";

    const QString final = folder + QStringLiteral("big.mp4");
    EXPECT_EQ(test::sha256(test::fileBytes(final)), test::sha256(bytes));
    EXPECT_FALSE(QFileInfo::exists(addPath()));
    EXPECT_FALSE(QFileInfo::exists(tmpPath()));
    EXPECT_TRUE(readEfile(programDir + QStringLiteral("Efile.ls")).isEmpty());
    EXPECT_TRUE(out.contains(verb::kDownloaded + u'|' + test::downloadedField(code, QStringLiteral("big.mp4"))
                             + QStringLiteral("|1001|0")))
        << out.toStdString();

    // The completed file must have exactly one row in the library database, with its code and
    // folder.
    store::Database db;
    store::ResultSet rs;
    ASSERT_TRUE(db.open(programDir + QStringLiteral("computer/local.res")));
    ASSERT_TRUE(rs.open(db, QStringLiteral("select * from table_file where file_name = 'big.mp4'")));
    ASSERT_EQ(rs.recordCount(), 1);
    EXPECT_EQ(rs.field(QStringLiteral("file_code")).toString(), code);
    EXPECT_EQ(rs.field(QStringLiteral("path")).toString(), folder);
}

} // namespace
