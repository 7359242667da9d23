// Lays out the demonstration teacher computer of scripts/run: a teacher
// account on the central server, a category, and a handful of small sample
// teaching resources (a lesson plan, a worksheet, a picture, a short sound)
// made here and brought into the library through the client's own intake, so
// that the computer's serving node announces them and the portal finds them.
//
//   zorvan-demo-seed DATA_DIR HOME SERVER_ADDRESS TCP_PORT
//
// Run again, it keeps what the first run made: the account, the category,
// the files and their records.
#include "client/core/settingsfiles.h"
#include "client/library/categories.h"
#include "client/library/intake.h"
#include "client/library/library.h"
#include "client/library/newrecord.h"
#include "common/framing.h"
#include "common/intake.h"
#include "common/verbs.h"
#include "platform/textfile.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTcpSocket>
#include <QtMath>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>

using namespace zv;
using namespace zv::client::library;

namespace {

// These names tie the category table, the chapter lookup and the link check together. Changing one
// between runs makes main create a fresh category or a second sample folder instead of finding the
// first run's.
const QString kCategory = QStringLiteral("小学数学");
const QString kGrade = QStringLiteral("一年级下册");
const QString kChapter = QStringLiteral("认识钟表");
const QString kFolderName = QStringLiteral("认识钟表课时资源");

void say(const QString &line)
{
    std::fprintf(stderr, "zorvan-demo-seed: %s\n", line.toLocal8Bit().constData());
}

// One request on the control connection: waits for the key, sends the
// fields, returns the reply with the given verb.
std::optional<Message> request(const QString &address, quint16 port, const QStringList &fields, const QString &replyVerb)
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(5000))
        return std::nullopt;
    // The server speaks first: nothing is sent until its key message arrives, because the frame is
    // encoded with the key the splitter took from that message. The whole exchange gets ten
    // seconds, polled in 200 ms waits, and ends empty on timeout or when the server closes.
    FrameSplitter splitter;
    bool sent = false;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
        if (!socket.waitForReadyRead(200))
            continue;
        splitter.append(socket.readAll());
        while (auto m = splitter.next()) {
            // sent guards against a second key message, which would otherwise send the request
            // twice.
            if (m->verb() == kSendKeyVerb && !sent) {
                socket.write(encodeFrame(fields, splitter.key()));
                socket.flush();
                sent = true;
            } else if (m->verb() == replyVerb) {
                return m;
            }
        }
    }
    return std::nullopt;
}

// The demonstration teacher's account: registered once, its ID kept beside the data.
QString demoAccount(const QString &dataDir, const QString &address, quint16 port)
{
    const QString idFile = dataDir + QStringLiteral("computer/demo-account.ls");
    // A readable ID file with a non-empty first line means the account exists, so a rerun
    // registers nothing.
    if (const auto lines = platform::readLines(idFile); lines && !lines->value(0).isEmpty())
        return lines->value(0);
    // The e-mail carries the time, so that a lost ID file never meets its own old account.
    const QString email = QStringLiteral("demo%1@zorvan.example").arg(QDateTime::currentSecsSinceEpoch());
    const auto reply = request(address, port,
                               {verb::kRegister, email, QStringLiteral("李老师"), QStringLiteral("demo-pass"),
                                QStringLiteral("李红"), QStringLiteral("110101198501010022"), QStringLiteral("1985"),
                                QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("女"), QStringLiteral("北京"),
                                QStringLiteral("海淀区"), QString(), QStringLiteral("示范小学"), QStringLiteral("教师"),
                                QStringLiteral("数学"), QString(), QString(), QStringLiteral("1"),
                                QStringLiteral("示例资源的提供者")},
                               verb::kRegisterReply);
    // Success needs the reply's status field to be u_register_ok and a non-empty account ID in the
    // next field. Anything else leaves no ID file, so the next run tries again.
    if (!reply || reply->field(1) != QStringLiteral("u_register_ok") || reply->field(2).isEmpty())
        return {};
    platform::writeLines(idFile, {reply->field(2)});
    return reply->field(2);
}

// RTF with every non-ASCII character as \uN? so the file is plain ASCII.
QByteArray rtfDocument(const QStringList &paragraphs)
{
    // The header names one font, the same CJK face the pictures use, at 12 points (fs24 is in half
    // points).
    QByteArray out = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Noto Sans CJK SC;}}\\f0\\fs24\n";
    for (const QString &p : paragraphs) {
        for (const QChar c : p) {
            const ushort u = c.unicode();
            // Backslash and braces are RTF syntax, so they go out escaped too, as do all
            // characters from 128 up.
            if (u < 128 && u != '\\' && u != '{' && u != '}')
                out += char(u);
            else
                out += "\\u" + QByteArray::number(qint16(u)) + '?';
        }
        out += "\\par\n";
    }
    return out + "}\n";
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

void drawClock(QPainter &p, const QRectF &r, int hour)
{
    p.setRenderHint(QPainter::Antialiasing);
    // Sizes scale with the face: the pen is a fortieth of the width, so a 400-pixel face gets a
    // 10-pixel rim.
    p.setPen(QPen(QColor(0x1f, 0x74, 0xc4), r.width() / 40));
    p.setBrush(Qt::white);
    p.drawEllipse(r);
    const QPointF c = r.center();
    const qreal radius = r.width() / 2;
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(int(radius / 6));
    p.setFont(font);
    p.setPen(Qt::black);
    for (int h = 1; h <= 12; ++h) {
        // Angles start at 3 o'clock and run clockwise on screen (y grows downward), so h*30-90
        // degrees puts 12 at the top and 3 at the right.
        const qreal a = qDegreesToRadians(h * 30.0 - 90);
        const QPointF at(c.x() + std::cos(a) * radius * 0.78, c.y() + std::sin(a) * radius * 0.78);
        p.drawText(QRectF(at.x() - radius / 5, at.y() - radius / 8, radius / 2.5, radius / 4), Qt::AlignCenter,
                   QString::number(h));
    }
    // Only the hour hand turns. The red minute hand below always points to 12, so every face shows
    // a whole hour.
    const qreal a = qDegreesToRadians(hour * 30.0 - 90);
    p.setPen(QPen(Qt::black, radius / 18, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c, QPointF(c.x() + std::cos(a) * radius * 0.45, c.y() + std::sin(a) * radius * 0.45));
    p.setPen(QPen(QColor(0xd4, 0x2a, 0x2a), radius / 30, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c, QPointF(c.x(), c.y() - radius * 0.68));
}

// A short sound: three beeps and a longer one, as a time signal, 8 kHz mono.
QByteArray timeSignalWav()
{
    constexpr int rate = 8000;
    QByteArray samples;
    auto tone = [&](double seconds, double freq, bool on) {
        // The sample count comes from the duration: 0.15 s at 8000 Hz is 1200 samples. Each sample
        // is 16-bit little-endian, low byte first.
        const int n = int(seconds * rate);
        for (int i = 0; i < n; ++i) {
            const qint16 v = on ? qint16(9000 * std::sin(2 * std::numbers::pi * freq * i / rate)) : 0;
            samples.append(char(v & 0xff));
            samples.append(char((v >> 8) & 0xff));
        }
    };
    // Three 0.5 s beep-and-pause pairs and a 0.6 s tone give 16800 samples, which is 33600 bytes
    // of data.
    for (int i = 0; i < 3; ++i) {
        tone(0.15, 880, true);
        tone(0.35, 0, false);
    }
    tone(0.6, 1760, true);
    auto le = [](quint32 v, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out.append(char((v >> (8 * i)) & 0xff));
        return out;
    };
    auto le32 = [&](quint32 v) { return le(v, 4); };
    auto le16 = [&](quint16 v) { return le(v, 2); };
    // This is the 44-byte PCM header: RIFF size is 36 plus the data, format 1, one channel, byte
    // rate 16000, block align 2 and 16 bits. With 33600 data bytes the RIFF size is 33636.
    QByteArray wav = "RIFF" + le32(quint32(36 + samples.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1)
                     + le32(rate) + le32(rate * 2) + le16(2) + le16(16) + "data" + le32(quint32(samples.size()));
    return wav + samples;
}

bool makeSamples(const QString &folder)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return false;
    bool ok = writeBytes(folder + QStringLiteral("认识钟表 教案.rtf"),
                         rtfDocument({QStringLiteral("认识钟表 教案（一年级下册）"),
                                      QStringLiteral("教学目标：认识钟面，会认读整时和半时。"),
                                      QStringLiteral("教学重点：时针和分针的区别。"),
                                      QStringLiteral("教学过程：1. 猜谜导入；2. 观察钟面；3. 拨一拨、说一说；4. 课堂练习。")}));
    {
        QPdfWriter pdf(folder + QStringLiteral("认识钟表 课堂练习.pdf"));
        pdf.setPageSize(QPageSize(QPageSize::A5));
        pdf.setTitle(QStringLiteral("认识钟表 课堂练习"));
        QPainter p(&pdf);
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPointSize(14);
        p.setFont(font);
        const int w = pdf.width();
        p.drawText(QRect(0, 0, w, w / 8), Qt::AlignCenter, QStringLiteral("认识钟表 课堂练习"));
        font.setPointSize(10);
        p.setFont(font);
        for (int i = 0; i < 3; ++i) {
            // Three faces sit side by side at 5%, 37% and 69% of the page width, each 26% wide.
            // They show 3, 6 and 9 o'clock, each with a blank to fill in below.
            const QRectF face(w * (0.05 + i * 0.32), w * 0.2, w * 0.26, w * 0.26);
            drawClock(p, face, 3 + i * 3);
            p.drawText(QRectF(face.left(), face.bottom() + w * 0.02, face.width(), w * 0.06), Qt::AlignCenter,
                       QStringLiteral("（    ）时"));
        }
        // The painter must end before the writer leaves the block. ok keeps the earlier results,
        // so one failed file fails the whole set without stopping the others from being written.
        ok = p.end() && ok;
    }
    QImage picture(480, 480, QImage::Format_RGB32);
    picture.fill(QColor(0xf4, 0xf8, 0xfc));
    {
        QPainter p(&picture);
        drawClock(p, QRectF(40, 40, 400, 400), 7);
    }
    ok = picture.save(folder + QStringLiteral("钟面 七时.png")) && ok;
    ok = writeBytes(folder + QStringLiteral("整点报时.wav"), timeSignalWav()) && ok;
    return ok;
}

// Lets the intake run unattended: every question is answered No and logged, and every notice goes
// to stderr.
class QuietPrompter : public Prompter {
public:
    bool askYesNo(const QString &, const QString &text, bool) override
    {
        say(QStringLiteral("answered No to: ") + text);
        return false;
    }
    void tell(const QString &, const QString &text, bool) override { say(text); }
};

} // namespace

int main(int argc, char *argv[])
{
    // Set before QGuiApplication is built, so painting, fonts and the PDF writer work without a
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: zorvan-demo-seed DATA_DIR HOME SERVER_ADDRESS TCP_PORT\n");
        return 2;
    }
    // Both folders end in "/" because the code below appends names straight onto them.
    const QString data = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + u'/';
    const QString home = QDir(QString::fromLocal8Bit(argv[2])).absolutePath() + u'/';
    const QString address = QString::fromLocal8Bit(argv[3]);
    const quint16 port = quint16(QString::fromLocal8Bit(argv[4]).toUInt());

    // The account comes first, since the intake below takes its ID. Without one the run stops
    // before touching the category table or the library.
    const QString account = demoAccount(data, address, port);
    if (account.isEmpty()) {
        say(QStringLiteral("could not register the demonstration teacher on ") + address + u':'
            + QString::number(port));
        return 1;
    }

    CategoryTable categories(data + QStringLiteral("computer/dir_info.obj"));
    categories.load();
    // The category is made only when missing, with its folder tree under the home folder's zorvan/
    // folder, so a rerun keeps the table as it is.
    if (categories.indexOf(kCategory) < 0) {
        CategoryEntry entry;
        entry.name = kCategory;
        entry.folder = home + QStringLiteral("zorvan/") + kCategory;
        entry.publisher = QStringLiteral("人民教育出版社");
        entry.subject = QStringLiteral("数学");
        entry.phase = QStringLiteral("小学");
        entry.kind = 1;
        // Two outline lines, each a label and a path split by |: the grade at the top level, and
        // the chapter indented two spaces under it, pointing to grade/chapter.
        entry.lines = {kGrade + u'|' + kGrade, QStringLiteral("  ") + kChapter + u'|' + kGrade + u'/' + kChapter};
        categories.entries().append(entry);
        QDir().mkpath(entry.folder + u'/' + kGrade + u'/' + kChapter);
        if (!categories.save()) {
            say(QStringLiteral("could not write ") + categories.path());
            return 1;
        }
    }
    const int category = categories.indexOf(kCategory);
    // This is checked even when the category already existed, since a table written by something
    // else may lack the chapter.
    const auto chapter = locateNode(categories.entries(), {kCategory, kGrade, kChapter});
    if (!chapter) {
        say(QStringLiteral("the category ") + kCategory + QStringLiteral(" has no chapter ") + kChapter);
        return 1;
    }

    const QString samples = home + QStringLiteral("教学资源示例/") + kFolderName + u'/';
    bool linked = false;
    // A folder link whose source is exactly the samples folder, trailing slash included, marks a
    // run that got as far as writing the links. In that case the samples are not made again.
    QList<FolderLink> links = readFolderLinks(data + QStringLiteral("dir.obj")).links;
    for (const FolderLink &l : links)
        linked = linked || l.source == samples;
    if (linked) {
        say(QStringLiteral("the sample resources are in the library already"));
        return 0;
    }
    if (!makeSamples(samples)) {
        say(QStringLiteral("could not write the sample resources in ") + samples);
        return 1;
    }

    LocalLibrary library(data + QStringLiteral("computer/"));
    QString error;
    if (!library.open(&error)) {
        say(QStringLiteral("could not open the library: ") + error);
        return 1;
    }
    QuietPrompter prompter;
    SilentProgress progress;
    const QStringList types = client::loadOrCreateFileTypes(data + QStringLiteral("computer/filetype.ls"));
    int added = 0;
    {
        // The intake works on links, which is written back to dir.obj only after the block has
        // ended the intake.
        LibraryIntake intake(library, categories, links, types, account.toLongLong(), prompter, progress);
        // The folder is passed without its trailing slash.
        intake.addEntries(category, chapter->lineIndex, {samples.chopped(1)}, true);
        added = intake.recordsAdded();
    }
    if (!writeFolderLinks(data + QStringLiteral("dir.obj"), links))
        say(QStringLiteral("could not write the folder links"));
    for (const QString &s : progress.skippedFiles())
        say(QStringLiteral("skipped ") + s);
    say(QStringLiteral("%1 sample resources filed under %2 > %3 > %4 for teacher %5")
            .arg(added)
            .arg(kCategory, kGrade, kChapter, account));
    // The run succeeds only when at least one record was added; a run that filed nothing exits 1.
    return added > 0 ? 0 : 1;
}
