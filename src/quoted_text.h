// Quoting for the option parser's messages: a text in double quotes or a
// single byte in single quotes, with the escapes a reader can paste back
// (\" \\ \n \t \xNN \uNNNN ...). Printable characters, including
// non-ASCII ones, stay as they are; bytes that are not valid UTF-8 become
// \xNN.
#pragma once

#include <string>
#include <string_view>

namespace tf {

/// `text` in double quotes, escaped.
std::string QuoteText(std::string_view text);

/// One byte of an argument in single quotes. The byte is taken as the
/// character of the same number (0xE9 is 'é'), as the messages name a
/// single letter of an option group.
std::string QuoteByte(unsigned char byte);

}  // namespace tf
