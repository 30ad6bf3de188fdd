#ifndef SINGLEAPP_H
#define SINGLEAPP_H

#include <QApplication>

class QLocalServer;
class QLocalSocket;

// The application object of both programs. exist() tells whether another
// instance of either program already holds the shared name.
class SingleApp : public QApplication
{
    Q_OBJECT

public:
    // Called before the application object is made: every window is drawn
    // at the display's scale (125 %, 150 %, ...), fractional factors passed
    // through, with the @2x pictures where the scale asks for them. At
    // 100 % nothing changes.
    static void followDisplayScale();

    SingleApp(int &argc, char **argv);

    bool exist();
    // The font and style every window of both programs is drawn with.
    void useProductLook();

signals:
    void showUp();

private:
    QLocalSocket *socket = nullptr;
    QLocalServer *server = nullptr;
};

#endif // SINGLEAPP_H
