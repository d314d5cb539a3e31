#pragma once
// TRPane: a titled, framed panel around any content, taking the full width offered.
#include <functional>
#include <string>

namespace tavrel {

struct TRPane {
    std::string title;

    static constexpr float kInset = 10.0f;
    static constexpr float kTitleGap = 8.0f;

    void place(const char* id, const std::function<void()>& content) const;
};

}  // namespace tavrel
