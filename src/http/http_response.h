// What the status server sends back: a status line and header fields for a
// body it has whole, on a connection that closes after this one answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

std::string_view reasonPhrase(int status);

// "Sun, 06 Nov 1994 08:49:37 GMT", the form of a Date field.
std::string httpDate(std::int64_t unixMs);

// The head of an answer, up to and including its empty line; a non-empty
// `policy` is sent as its Content-Security-Policy.
std::string responseHead(int status, std::string_view contentType, std::size_t contentLength,
                         std::int64_t unixMs, std::string_view policy = {});
