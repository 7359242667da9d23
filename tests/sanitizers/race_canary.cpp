// A data race of our own between two QThreads, for the thread sanitizer build
// only: its run must report it, whatever the options and suppressions compiled
// into every program, so a thread sanitizer run that sees nothing can be
// trusted to have looked.
#include <QCoreApplication>
#include <QThread>

namespace {

int counter = 0; // deliberately unguarded

class Incrementer : public QThread {
protected:
    void run() override
    {
        for (int i = 0; i < 1000; ++i)
            ++counter;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Incrementer a;
    Incrementer b;
    a.start();
    b.start();
    a.wait();
    b.wait();
    return counter > 0 ? 0 : 1;
}
