#ifndef BASEWIDGET_H
#define BASEWIDGET_H

#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

class QSettings;

// The interface language of the whole process: true for the Chinese texts,
// false for the English ones. Fixed once at start-up, from the configuration.
extern bool chineseUi;

// At a program's start: reads the configuration and fixes the language for
// every window. False when nothing is installed, where a program started
// outside an installation ends without a word.
bool takeStartupConfiguration();

// Base of every window of both programs: takes its fields from the
// installation's configuration (readConfiguration()) and gives the
// frameless, draggable, outlined look.
class BaseWidget : public QWidget
{
    Q_OBJECT

public:
    explicit BaseWidget(QWidget *parent = nullptr);
    ~BaseWidget() override;

    // basewidget.cpp: the configuration's language and the user's folders.
    bool isChinese();
    QString programsPath();
    QString desktopPath();

    // Removal of a file, a link or a whole tree (treedeletion.h).
    void veryDel(const QString &path);

    // basewidget_max.cpp: registry reading and the installed 3ds Max versions.
    static QString readReg(const QString &subKey, const QString &valueName);
    static QString maxInstallDir(int kind, const QString &versionKey);
    static QStringList allMaxPath();

    // basewidget_process.cpp: finding and ending processes by image name.
    static bool isProcessRunning(QString imageName);
    static void killProcess(const QString &imageName);

    // basewidget_icon.cpp: a partner edition's icon written into an executable.
    bool ChangeExeIcon(wchar_t *iconPath, wchar_t *exePath);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    virtual bool canDrag(QMouseEvent *event);
    // basewidget.cpp: a partner edition's logo: the 16-pixel image of the installation's "ZQ.ico".
    QPixmap partnerLogo() const;
    // basewidget.cpp: the four registry keys below, opened anew.
    void openRegistryKeys();

    QPoint dragOffset;
    QString exe;
    QString name;
    QString nameEN;
    QString third;
    QString mark;
    QString lang;
    QString appDir;
    QString installDir;
    QString installedVersion; // the registered installation's
    QSettings *uninstallSettings = nullptr;
    QSettings *runSettings = nullptr;
    QSettings *clientSettings = nullptr;
    QSettings *vendorSettings = nullptr;
    QString serverBase;
    bool outcomeReports = false;

private:
    void closeRegistryKeys();
};

#endif // BASEWIDGET_H
