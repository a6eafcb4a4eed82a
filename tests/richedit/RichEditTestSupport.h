#pragma once
// Shared pieces of the rich edit control tests.

#include "RtfTestSupport.h"

#include <QString>

#include <string>

namespace chat {
class RichEditControl;
}

namespace chat::rtf::test {

// A file of tests/fixtures/rtf.
QString FixtureFile(const char* name);

// The control's content as rtf::test::Describe shows it (through ReadRtf).
std::string Shown(const chat::RichEditControl& control);

}  // namespace chat::rtf::test
