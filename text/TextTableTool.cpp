// chat-text-table TABLE HEADER NAMESPACE
//
// Turns a table of UTF-8 texts into a C++ header of code page 950 byte constants, at build
// time, so that texts are written once, readably, and the program still holds them as the
// Big5 bytes it sends and stores. The table, one row a line:
//
//   table   = { row | comment | blank } ;
//   row     = name TAB+ text [ TAB+ note ] ;
//   name    = "k" upper-case letter { letter | digit } ;    becomes the constant's name
//   text    = '"' { character | '""' } '"' ;               '""' stands for one '"'
//   note    = anything but a tab ;                          a comment above the constant
//   comment = "#" anything ;                                for the table's readers only
//
// The quotes keep blanks at the ends of a text visible. A text that code page 950 cannot
// encode stops the build with the row and the character; nothing is written then. The
// header is rewritten only when its contents change, so an unchanged table rebuilds nothing.

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

#include <cctype>
#include <cstdio>
#include <optional>

namespace {

// ICU's name for code page 950, as the codec of the program uses it (Big5.cpp).
constexpr const char* kCodec = "windows-950";

struct Row {
    QString name;
    QString text;
    QString note;
};

QString Hex(char32_t codePoint) {
    return QStringLiteral("U+%1").arg(uint(codePoint), 4, 16, QChar('0')).toUpper();
}

// The text between the quotes of a text field, or nothing when the field is not one.
std::optional<QString> Unquote(const QString& field) {
    if (field.size() < 2 || !field.startsWith('"') || !field.endsWith('"'))
        return std::nullopt;
    QString text;
    const QString inner = field.mid(1, field.size() - 2);
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if (inner[i] == '"') {
            if (i + 1 == inner.size() || inner[i + 1] != '"')
                return std::nullopt;
            ++i;
        }
        text += inner[i];
    }
    return text;
}

std::optional<Row> ParseRow(const QString& line, QString& error) {
    QStringList fields = line.split('\t', Qt::SkipEmptyParts);
    if (fields.size() < 2 || fields.size() > 3) {
        error = QStringLiteral("expected a name, a quoted text and maybe a note, with tabs "
                               "between them");
        return std::nullopt;
    }
    static const QRegularExpression kName(QStringLiteral("^k[A-Z][A-Za-z0-9]*$"));
    Row row;
    row.name = fields[0];
    if (!kName.match(row.name).hasMatch()) {
        error = QStringLiteral("\"%1\" is not a name like kLoginFailed").arg(row.name);
        return std::nullopt;
    }
    const std::optional<QString> text = Unquote(fields[1]);
    if (!text) {
        error = QStringLiteral("%1: the text must stand between double quotes (a quote inside "
                               "is written twice)")
                    .arg(row.name);
        return std::nullopt;
    }
    row.text = *text;
    if (fields.size() == 3)
        row.note = fields[2].trimmed();
    // A backslash at the end of a comment line would join the next line of the header to it.
    if (row.note.endsWith('\\')) {
        error = QStringLiteral("%1: a note may not end in a backslash").arg(row.name);
        return std::nullopt;
    }
    return row;
}

// The characters of `text` that code page 950 lacks, named for the message.
QString Unencodable(const QString& text) {
    QStringList missing;
    for (const char32_t c : text.toUcs4()) {
        QStringEncoder encoder(kCodec);
        const QString one = QString::fromUcs4(&c, 1);
        const QByteArray bytes = encoder.encode(one);
        if (encoder.hasError() || bytes.isEmpty())
            missing << QStringLiteral("%1 (%2)").arg(one, Hex(c));
    }
    return missing.join(QStringLiteral(", "));
}

// A C++ string literal of `bytes`: printable ASCII as itself, everything else as \xNN. A hex
// escape takes every hex digit after it, so a digit that follows one starts a new literal.
QByteArray Literal(const QByteArray& bytes) {
    QByteArray out = "\"";
    bool afterEscape = false;
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x80 || byte < 0x20 || byte == 0x7f || ch == '"' || ch == '\\') {
            out += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
            afterEscape = true;
            continue;
        }
        if (afterEscape && std::isxdigit(byte))
            out += "\" \"";
        out += ch;
        afterEscape = false;
    }
    return out + "\"";
}

QByteArray Header(const QString& tablePath, const QString& nameSpace, const QList<Row>& rows,
                  const QList<QByteArray>& bytes) {
    QByteArray out;
    out += "#pragma once\n";
    out +=
        "// Made from " + tablePath.toUtf8() + " by chat-text-table; change the table instead.\n";
    out += "// Each constant holds the code page 950 bytes of a text, the comment beside it the\n"
           "// text in UTF-8.\n\n";
    out += "#include <string_view>\n#include <utility>\n\n";
    out += "namespace " + nameSpace.toUtf8() + " {\n\n";
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!rows[i].note.isEmpty())
            out += "// " + rows[i].note.toUtf8() + "\n";
        out += "inline constexpr std::string_view " + rows[i].name.toUtf8() + " = " +
               Literal(bytes[i]) + ";  // \"" + rows[i].text.toUtf8() + "\"\n";
    }
    out += "\n// Every row of the table by name, for the tests that check the table as a whole.\n";
    out += "inline constexpr std::pair<std::string_view, std::string_view> kTableRows[] = {\n";
    for (const Row& row : rows)
        out += "    {\"" + row.name.toUtf8() + "\", " + row.name.toUtf8() + "},\n";
    out += "};\n\n}  // namespace " + nameSpace.toUtf8() + "\n";
    return out;
}

int Fail(const QString& message) {
    std::fprintf(stderr, "chat-text-table: %s\n", qPrintable(message));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return Fail(QStringLiteral("usage: chat-text-table TABLE HEADER NAMESPACE"));
    const QString tablePath = QString::fromLocal8Bit(argv[1]);
    const QString headerPath = QString::fromLocal8Bit(argv[2]);
    const QString nameSpace = QString::fromLocal8Bit(argv[3]);

    QFile table(tablePath);
    if (!table.open(QIODevice::ReadOnly))
        return Fail(QStringLiteral("%1: %2").arg(tablePath, table.errorString()));
    QStringDecoder utf8(QStringDecoder::Utf8);  // takes off a byte order mark
    const QString content = utf8.decode(table.readAll());
    if (utf8.hasError())
        return Fail(QStringLiteral("%1: not UTF-8").arg(tablePath));
    if (!QStringEncoder(kCodec).isValid())
        return Fail(QStringLiteral("this Qt has no %1 codec (it needs ICU)").arg(kCodec));

    QList<Row> rows;
    QList<QByteArray> bytes;
    QSet<QString> names;
    QStringList errors;
    const QStringList lines = content.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
            continue;
        const QString where = QStringLiteral("%1:%2: ").arg(tablePath).arg(i + 1);
        QString error;
        const std::optional<Row> row = ParseRow(line, error);
        if (!row) {
            errors << where + error;
            continue;
        }
        if (names.contains(row->name)) {
            errors << where + QStringLiteral("%1 is in the table twice").arg(row->name);
            continue;
        }
        names.insert(row->name);
        QStringEncoder encoder(kCodec);
        const QByteArray encoded = encoder.encode(row->text);
        if (encoder.hasError()) {
            errors << where + QStringLiteral("%1: code page 950 cannot encode %2")
                                  .arg(row->name, Unencodable(row->text));
            continue;
        }
        rows << *row;
        bytes << encoded;
    }
    if (!errors.isEmpty())
        return Fail(errors.join(QStringLiteral("\nchat-text-table: ")));

    const QByteArray header = Header(tablePath, nameSpace, rows, bytes);
    QFile old(headerPath);
    if (old.open(QIODevice::ReadOnly) && old.readAll() == header)
        return 0;
    old.close();
    QSaveFile out(headerPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(header) != header.size() || !out.commit())
        return Fail(QStringLiteral("%1: %2").arg(headerPath, out.errorString()));
    return 0;
}
