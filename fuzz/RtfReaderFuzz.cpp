// Fuzzes the RTF reader with what it must hold for any input:
//  - reading in pieces (sizes chosen by the first input byte) reports the same document as
//    reading at once, also when the colour table is replaced at the same point in both;
//  - what the writer writes of a read document reads back as the same document;
//  - BalanceGroups output is stable, and the text after it in a transcript stays readable.
// A broken property traps, so libFuzzer keeps the input.
#include "RtfReader.h"
#include "RtfWriter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace chat::rtf;

namespace {

void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

Document ReadInPieces(std::string_view text, unsigned seed, std::string_view table,
                      std::size_t tableAt) {
    DocumentBuilder builder;
    RtfReader reader(builder);
    std::size_t pos = 0;
    unsigned state = seed * 2654435761u + 1;
    bool replaced = false;
    while (true) {
        if (!replaced && pos == tableAt) {
            reader.ReplaceColorTable(table);
            replaced = true;
        }
        if (pos >= text.size())
            break;
        state = state * 1103515245u + 12345u;
        std::size_t take = 1 + (state >> 16) % 17;
        if (!replaced)
            take = std::min(take, tableAt - pos);
        take = std::min(take, text.size() - pos);
        reader.Feed(text.substr(pos, take));
        pos += take;
    }
    reader.Finish();
    return builder.Take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const unsigned seed = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    // The same table replacement at the same point, read at once and in pieces.
    const std::string_view table = "{\\colortbl ;\\red1\\green2\\blue3;\\red4\\green5\\blue6;}";
    const std::size_t tableAt = text.size() * (seed & 0x0f) / 16;
    DocumentBuilder whole;
    {
        RtfReader reader(whole);
        reader.Feed(text.substr(0, tableAt));
        reader.ReplaceColorTable(table);
        reader.Feed(text.substr(tableAt));
        reader.Finish();
    }
    Check(ReadInPieces(text, seed, table, tableAt) == whole.document());

    const Document document = ReadRtf(text);
    Check(ReadRtf(WriteRtf(document)) == document);

    const std::string balanced = BalanceGroups(text);
    Check(BalanceGroups(balanced) == balanced);
    const Document after = ReadRtf("{\\rtf1 " + balanced + "\\par\\plain\\uc1 after\\par }");
    const Paragraph& last = after.paragraphs.back();
    Check(last.size() == 1 && last[0].kind == Run::Kind::Text && last[0].text == "after" &&
          last[0].format == CharFormat{});
    return 0;
}
