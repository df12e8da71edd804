// What every launcher operation that can fail returns: code 0 is success, 1 to 18 are failures,
// 19 is a Steam shortcut saved while Steam could not be reopened. The detail (UTF-8, usually the
// path concerned) is shown below the message of the code.
#pragma once

#include <filesystem>
#include <string>

namespace vantorelium::launcher {

struct Result {
    int code = 0;
    std::string detail;

    bool ok() const noexcept { return code == 0; }
    friend bool operator==(const Result&, const Result&) = default;
};

// {code, UTF-8 form of path}.
Result make_path_result(int code, const std::filesystem::path& path);

}  // namespace vantorelium::launcher
