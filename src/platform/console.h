// Console output. Bytes go out unchanged (the Hungarian words carry 0xE9)
// and every write is flushed, so an operator following the output sees each
// line as it happens. Tests pass a capturing console instead.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class Console {
public:
    virtual ~Console() = default;
    virtual void write(std::string_view bytes) = 0;
};

class StdoutConsole : public Console {
public:
    void write(std::string_view bytes) override;
};

// Keeps everything written, for tests and tools.
class CapturingConsole : public Console {
public:
    void write(std::string_view bytes) override { text.append(bytes); }
    std::string text;
};

}  // namespace platform
