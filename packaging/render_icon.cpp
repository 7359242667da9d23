// Renders the client's logo, as the program draws it, into PNG files for the
// desktop's icon theme: render_icon SIZE FILE [SIZE FILE ...].
#include "client/ui/icons.h"

#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args.size() % 2 != 0) {
        std::fprintf(stderr, "usage: render_icon SIZE FILE [SIZE FILE ...]\n");
        return 2;
    }
    for (qsizetype i = 0; i < args.size(); i += 2) {
        bool ok = false;
        const int size = args[i].toInt(&ok);
        if (!ok || size < 8 || size > 1024) {
            std::fprintf(stderr, "render_icon: bad size %s\n", qPrintable(args[i]));
            return 2;
        }
        const QPixmap pixmap = zv::client::ui::logoPixmap(size);
        if (pixmap.width() != size || !pixmap.save(args[i + 1], "PNG")) {
            std::fprintf(stderr, "render_icon: cannot write %s\n", qPrintable(args[i + 1]));
            return 1;
        }
    }
    return 0;
}
