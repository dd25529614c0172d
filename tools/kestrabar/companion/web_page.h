// The companion's page: one HTML document with its script and style, served
// from the program itself (no file is read), polling the state ten times a
// second.
#pragma once

namespace kestrabar {

extern const char* const kPageHtml;
extern const char* const kPageScript;
extern const char* const kPageStyle;

}  // namespace kestrabar
