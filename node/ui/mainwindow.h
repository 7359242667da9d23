#pragma once
// The node's main window: never shown in normal operation. It holds the log
// memo and the four maintenance commands; a tray menu entry can show it.
#include <QMainWindow>

class QCloseEvent;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;

namespace zv::node {

class Node;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(Node &node, QWidget *parent = nullptr);

    QPlainTextEdit *Memo1;
    QPushButton *Button1;   // periodic batch on demand
    QPushButton *Button2;   // full rebuild
    QPushButton *Button3;   // local index check
    QPushButton *Button4;   // delete all index
    QSystemTrayIcon *TrayIcon1 = nullptr;

    // Whether problems the node meets while running (no UDP port) are shown
    // in a message box besides the log; main sets it where a person can see
    // the screen. Off by default.
    void setShowsProblems(bool show) { showsProblems_ = show; }

protected:
    // Closing hides the window to the tray; without a tray it minimises, so
    // the desktop can still bring it back.
    void closeEvent(QCloseEvent *event) override;

private:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

    void onUdpEndpointUnavailable();

    Node &node_;
    bool showsProblems_ = false;
    bool udpProblemShown_ = false;
};

} // namespace zv::node
