// The manual pages of chat-server and chat-server-ctl: groff reads them without a warning, and it
// names the same options, configuration keys and console commands as --help.
#include "ServerOptions.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace chat::server;

namespace {

const QString kManPage = QStringLiteral(CHAT_SOURCE_DIR "/packaging/man/chat-server.8");

QString ReadManPage() {
    QFile file(kManPage);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // troff writes a dash that must stay a hyphen-minus as "\-".
    return QString::fromUtf8(file.readAll()).replace(QLatin1String("\\-"), QLatin1String("-"));
}

QSet<QString> Matches(const QString& text, const QRegularExpression& pattern) {
    QSet<QString> found;
    for (const QRegularExpressionMatch& m : pattern.globalMatch(text))
        found.insert(m.captured(1));
    return found;
}

std::string Sorted(const QSet<QString>& set) {
    QStringList list(set.begin(), set.end());
    list.sort();
    return list.join(' ').toStdString();
}

TEST(ServerManPage, GroffReadsItWithoutWarnings) {
    if (QStandardPaths::findExecutable("groff").isEmpty())
        GTEST_SKIP() << "groff is not installed (package groff-base)";
    for (const QString& page :
         {kManPage, QStringLiteral(CHAT_SOURCE_DIR "/packaging/man/chat-server-ctl.8")}) {
        SCOPED_TRACE(page.toStdString());
        QProcess groff;
        groff.start("groff", {"-man", "-Tutf8", "-ww", "-z", page});
        ASSERT_TRUE(groff.waitForFinished(-1));
        EXPECT_EQ(groff.exitCode(), 0);
        EXPECT_EQ(groff.readAllStandardError(), QByteArray());
    }
}

TEST(ServerManPage, NamesWhatTheHelpNames) {
    const QString page = ReadManPage();
    ASSERT_FALSE(page.isEmpty()) << kManPage.toStdString();
    const QString help = QString::fromStdString(Usage());

    // Examples (.EX to .EE) may show other programs' options.
    static const QRegularExpression example("^\\.EX$.*?^\\.EE$",
                                            QRegularExpression::MultilineOption |
                                                QRegularExpression::DotMatchesEverythingOption);
    const QString prose = QString(page).remove(example);
    static const QRegularExpression option("(--[a-z][a-z-]*)");
    const QSet<QString> helpOptions = Matches(help, option);
    EXPECT_EQ(Sorted(Matches(prose, option)), Sorted(helpOptions));
    EXPECT_GT(helpOptions.size(), 3);

    // Every option that takes a value is a key of the file, listed where the page says so.
    static const QRegularExpression withValue("^  (--[a-z-]+) [A-Z]",
                                              QRegularExpression::MultilineOption);
    const qsizetype keysAt = page.indexOf("The keys are the options without their dashes:");
    ASSERT_GE(keysAt, 0);
    const QString keys = page.mid(keysAt, page.indexOf("\n.PP", keysAt) - keysAt);
    for (const QString& o : Matches(help, withValue)) {
        if (o == "--config" || o == "--copy-accounts")  // the command line's only
            continue;
        EXPECT_TRUE(keys.contains(" " + o.mid(2) + " ") || keys.contains(" " + o.mid(2) + ",") ||
                    keys.contains(o.mid(2) + " ,"))
            << o.toStdString();
    }

    // The console commands: in --help as "  NAME ...", in the page as ".B NAME" or ".BI NAME".
    const qsizetype consoleAt = help.indexOf("Console commands");
    ASSERT_GE(consoleAt, 0);
    static const QRegularExpression helpCommand("^  ([a-z]+)\\b",
                                                QRegularExpression::MultilineOption);
    static const QRegularExpression pageCommand("^\\.BI? ([a-z]+)(?: \"|$)",
                                                QRegularExpression::MultilineOption);
    const qsizetype pageConsoleAt = page.indexOf(".SH CONSOLE COMMANDS");
    const QString pageConsole =
        page.mid(pageConsoleAt, page.indexOf(".SH", pageConsoleAt + 1) - pageConsoleAt);
    const QSet<QString> helpCommands = Matches(help.mid(consoleAt), helpCommand);
    EXPECT_TRUE(helpCommands.contains("shutdown"));
    EXPECT_EQ(Sorted(Matches(pageConsole, pageCommand)), Sorted(helpCommands));
}

}  // namespace
