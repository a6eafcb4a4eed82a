// The manual pages say what --help says: every option of each program's --help, with its
// description, is in its page as groff renders it.
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

QString Output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString Simplified(QString text) {
    return text.replace(QRegularExpression("\\s+"), " ").trimmed();
}

// --help's options: "  --port <N>   Server port (default 10000)." and its continuation
// lines, as "--port N" and "Server port (default 10000).".
std::vector<std::pair<QString, QString>> Options(const QString& help) {
    std::vector<std::pair<QString, QString>> options;
    const QRegularExpression start("^  (-\\S+(?:, --\\S+)?(?: <\\S+>)?)\\s{2,}(.*)$");
    for (const QString& line : help.split('\n')) {
        const QRegularExpressionMatch match = start.match(line);
        if (match.hasMatch()) {
            QString name = match.captured(1);
            name.remove('<').remove('>');
            options.emplace_back(name, match.captured(2));
        } else if (!options.empty() && line.startsWith("    ")) {
            options.back().second += " " + line.trimmed();
        }
    }
    return options;
}

TEST(ManPages, EveryOptionOfHelpIsInThePageWithItsDescription) {
    struct Program {
        const char* binary;
        const char* page;
    };
    const Program programs[] = {
        {CHAT_BINARY_DIR "/app/chat-client", CHAT_SOURCE_DIR "/packaging/man/chat-client.1"},
        {CHAT_BINARY_DIR "/cli/chat-cli", CHAT_SOURCE_DIR "/packaging/man/chat-cli.1"},
    };
    for (const Program& program : programs) {
        SCOPED_TRACE(program.page);
        const auto options = Options(Output(program.binary, {"--help"}));
        ASSERT_GE(options.size(), 6u);
        // Hyphenation off and long lines, so that a description is never cut.
        const QString page = Simplified(Output("groff", {"-man", "-Tascii", "-rHY=0", "-rLL=300n",
                                                         "-P-c", "-P-b", "-P-u", program.page}));
        ASSERT_FALSE(page.isEmpty()) << "groff rendered nothing";
        for (const auto& [name, description] : options) {
            EXPECT_TRUE(page.contains(Simplified(name))) << name.toStdString();
            EXPECT_TRUE(page.contains(Simplified(description))) << description.toStdString();
        }
    }
}

}  // namespace
