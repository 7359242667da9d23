#pragma once
// The desktop the client is shown on: a virtual X display (Xvfb), the windows
// on it found by title, keys typed into them through the X test extension
// (xdotool), and pictures of the screen (ImageMagick's import).
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>

namespace zv::e2e {

// The tools the desktop needs that are not on this machine; empty when all are.
QStringList missingDesktopTools();

class VirtualDisplay {
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // Starts Xvfb on a free display number of its own choosing.
    bool start(int width, int height, QString *why);
    void stop();
    // ":N"
    QString name() const { return name_; }

    // X windows whose title is exactly title.
    QStringList windowsTitled(const QString &title) const;
    // Gives the window the keyboard focus and waits until it has it.
    bool focus(const QString &window, int timeoutMs) const;
    // Types a key (an X key name such as "Return") into the focused window.
    bool pressKey(const QString &key) const;
    // The window's place and size on the screen.
    std::optional<QRect> geometry(const QString &window) const;
    // Moves the pointer to the screen's point and clicks button (1 left,
    // 3 right) count times there.
    bool click(QPoint at, int button, int count = 1) const;
    // The colours (red, green, blue) of the screen's area, row by row.
    QList<std::array<int, 3>> pixels(const QRect &area) const;
    // Saves a picture of the whole screen.
    bool screenshot(const QString &path) const;

private:
    std::unique_ptr<QProcess> server_;
    QString name_;
};

} // namespace zv::e2e
