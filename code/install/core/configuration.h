#ifndef CONFIGURATION_H
#define CONFIGURATION_H

#include <QString>

// What both programs know of the installation at start-up: the client's
// names and edition and the interface's language, from "ZQ.ini" beside the
// program or, without one, from the registered installation; and the
// survey's server from "service.ini".
struct Configuration
{
    QString exe;    // the client's file name
    QString name;   // its display name
    QString nameEN; // and its English one
    QString third;  // the partner edition, empty for the standard one
    QString mark;
    QString lang;             // "en_us" for the English interface
    QString appDir;           // the program's own folder
    QString installDir;       // the registered installation; empty with "ZQ.ini"
    QString installedVersion; // its registered version (DisplayVersion)
    QString serverBase;       // the survey's server ("service.ini": server/bs)
    // The vendor wants each update's outcome reported to the update server
    // ("reports": 1, true, on or yes); off by default.
    bool outcomeReports = false;
    bool fromIni = false; // read from "ZQ.ini"

    // Neither "ZQ.ini" nor a registered installation: a copy started
    // outside an installation, which ends without a word.
    bool nothingInstalled() const { return !fromIni && installDir.isEmpty(); }
    bool isChinese() const;
};

// The interface's language from the configuration's: Chinese unless "en_us".
bool isChineseLanguage(const QString &lang);

// Reads the configuration of the program in appDir.
Configuration readConfiguration(const QString &appDir);

#endif // CONFIGURATION_H
