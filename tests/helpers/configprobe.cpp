// Builds a BaseWidget in its own folder and prints what it read, as JSON.

#include "basewidget.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

class Probe : public BaseWidget
{
public:
    QJsonObject fields()
    {
        const bool chinese = isChinese();
        return QJsonObject{{QStringLiteral("exe"), exe},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("nameEN"), nameEN},
                           {QStringLiteral("third"), third},
                           {QStringLiteral("mark"), mark},
                           {QStringLiteral("lang"), lang},
                           {QStringLiteral("installDir"), installDir},
                           {QStringLiteral("serverBase"), serverBase},
                           {QStringLiteral("outcomeReports"), outcomeReports},
                           {QStringLiteral("chinese"), chinese}};
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Probe probe;
    QTextStream(stdout) << QJsonDocument(probe.fields()).toJson(QJsonDocument::Compact) << '\n';
    return 0;
}
