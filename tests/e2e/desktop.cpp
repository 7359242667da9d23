#include "tests/e2e/desktop.h"

#include "tests/e2e/computers.h"
#include "tests/support/sandbox.h"

#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>

namespace zv::e2e {

namespace {

QProcessEnvironment displayEnvironment(const QString &display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    return env;
}

// A title as an anchored extended regular expression.
QString exactTitlePattern(const QString &title)
{
    QString p = QStringLiteral("^");
    for (const QChar c : title) {
        if (QStringLiteral("\\^$.|?*+()[]{}").contains(c))
            p += u'\\';
        p += c;
    }
    return p + u'$';
}

} // namespace

QStringList missingDesktopTools()
{
    QStringList missing;
    for (const char *tool : {"Xvfb", "xdotool", "nsenter"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing << QString::fromLatin1(tool);
    }
    return missing;
}

VirtualDisplay::~VirtualDisplay()
{
    stop();
}

bool VirtualDisplay::start(int width, int height, QString *why)
{
    server_ = std::make_unique<QProcess>();
    server_->setProcessChannelMode(QProcess::SeparateChannels);
    server_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // -displayfd: the server takes the first free display number and writes it
    // to its standard output once it accepts connections.
    server_->start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("%1x%2x24").arg(width).arg(height), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                    QStringLiteral("-noreset")});
    if (!server_->waitForStarted(10000)) {
        *why = QStringLiteral("Xvfb does not start: ") + server_->errorString();
        return false;
    }
    QByteArray out;
    const bool ready = test::waitFor(
        [&] {
            out += server_->readAllStandardOutput();
            return out.contains('\n') || server_->state() != QProcess::Running;
        },
        30000);
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    if (!ready || !ok || server_->state() != QProcess::Running) {
        *why = QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(out + server_->readAllStandardError());
        stop();
        return false;
    }
    name_ = QStringLiteral(":%1").arg(number);
    return true;
}

void VirtualDisplay::stop()
{
    if (!server_)
        return;
    if (server_->state() != QProcess::NotRunning) {
        server_->terminate();
        if (!server_->waitForFinished(5000)) {
            server_->kill();
            server_->waitForFinished(5000);
        }
    }
    server_.reset();
}

QStringList VirtualDisplay::windowsTitled(const QString &title) const
{
    const ToolResult r = runTool(QStringLiteral("xdotool"),
                                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                  exactTitlePattern(title)},
                                 10000, displayEnvironment(name_));
    if (!r.finished || r.exitCode != 0)
        return {};
    return QString::fromLocal8Bit(r.output).split(u'\n', Qt::SkipEmptyParts);
}

bool VirtualDisplay::focus(const QString &window, int timeoutMs) const
{
    const QProcessEnvironment env = displayEnvironment(name_);
    return test::waitFor(
        [&] {
            runTool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), window}, 10000, env);
            const ToolResult r = runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}, 10000, env);
            return r.exitCode == 0 && QString::fromLocal8Bit(r.output).trimmed() == window;
        },
        timeoutMs);
}

bool VirtualDisplay::pressKey(const QString &key) const
{
    const ToolResult r = runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key},
                                 10000, displayEnvironment(name_));
    return r.finished && r.exitCode == 0;
}

std::optional<QRect> VirtualDisplay::geometry(const QString &window) const
{
    const ToolResult r = runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window},
                                 10000, displayEnvironment(name_));
    if (!r.finished || r.exitCode != 0)
        return std::nullopt;
    int values[4] = {-1, -1, -1, -1};
    const char *keys[4] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
    for (const QString &line : QString::fromLocal8Bit(r.output).split(u'\n', Qt::SkipEmptyParts)) {
        for (int i = 0; i < 4; ++i) {
            if (line.startsWith(QString::fromLatin1(keys[i])))
                values[i] = line.section(u'=', 1).trimmed().toInt();
        }
    }
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

bool VirtualDisplay::click(QPoint at, int button, int count) const
{
    const ToolResult r = runTool(QStringLiteral("xdotool"),
                                 {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                                  QString::number(at.y()), QStringLiteral("click"), QStringLiteral("--repeat"),
                                  QString::number(count), QStringLiteral("--delay"), QStringLiteral("120"),
                                  QString::number(button)},
                                 10000, displayEnvironment(name_));
    return r.finished && r.exitCode == 0;
}

QList<std::array<int, 3>> VirtualDisplay::pixels(const QRect &area) const
{
    // A comment line, then one "x,y: (r,g,b)  #RRGGBB  name" line per pixel.
    const ToolResult r = runTool(QStringLiteral("import"),
                                 {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                                  QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y()),
                                  QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("txt:-")},
                                 30000, displayEnvironment(name_));
    QList<std::array<int, 3>> colours;
    if (!r.finished || r.exitCode != 0)
        return colours;
    for (const QString &line : QString::fromLatin1(r.output).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype open = line.indexOf(QStringLiteral(": ("));
        const qsizetype close = line.indexOf(u')', open);
        if (open < 0 || close < 0)
            continue;
        const QStringList parts = line.mid(open + 3, close - open - 3).split(u',');
        if (parts.size() >= 3)
            colours.append({parts[0].toInt(), parts[1].toInt(), parts[2].toInt()});
    }
    return colours;
}

bool VirtualDisplay::screenshot(const QString &path) const
{
    const ToolResult r = runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}, 30000,
                                 displayEnvironment(name_));
    return r.finished && r.exitCode == 0;
}

} // namespace zv::e2e
