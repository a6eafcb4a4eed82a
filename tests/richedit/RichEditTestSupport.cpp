/*
 * Adapters for the tests: a fixture path as a QString, and the control's content as Describe
 * renders the RTF it reads back.
 */
#include "RichEditTestSupport.h"

#include "RichEditControl.h"
#include "RtfReader.h"

namespace chat::rtf::test {

QString FixtureFile(const char* name) {
    return QString::fromStdString(rtf::test::FixturePath(name));
}

std::string Shown(const chat::RichEditControl& control) {
    return Describe(ReadRtf(control.ReadRtf()));
}

}  // namespace chat::rtf::test
