#include "contentcoding.h"

#include <algorithm>
#include <cctype>

namespace {

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// A weight ("q" value: 0 to 1 with up to three decimals) in thousandths, or
// -1 when it does not have that form.
int thousandths(const std::string &value)
{
    if (value.empty() || value.size() > 5 || (value[0] != '0' && value[0] != '1'))
        return -1;
    int result = (value[0] - '0') * 1000;
    if (value.size() > 1) {
        if (value[1] != '.')
            return -1;
        int scale = 100;
        for (size_t i = 2; i < value.size(); ++i, scale /= 10) {
            if (!std::isdigit(static_cast<unsigned char>(value[i])))
                return -1;
            result += (value[i] - '0') * scale;
        }
    }
    return result <= 1000 ? result : -1;
}

// The weight of one list element from its parameters ("; q=0.5"): 1000
// without one, 0 when it cannot be read, so that a garbled weight never
// turns gzip on.
int weightOf(const std::string &parameters)
{
    size_t start = 0;
    while (start < parameters.size()) {
        size_t end = parameters.find(';', start);
        if (end == std::string::npos)
            end = parameters.size();
        const std::string parameter = lowered(trimmed(parameters.substr(start, end - start)));
        start = end + 1;
        if (parameter.compare(0, 2, "q=") == 0)
            return std::max(thousandths(trimmed(parameter.substr(2))), 0);
    }
    return 1000;
}

} // namespace

bool acceptsCoding(const std::string &acceptEncoding, const std::string &coding)
{
    int named = -1;
    int any = -1;
    size_t start = 0;
    while (start < acceptEncoding.size()) {
        size_t end = acceptEncoding.find(',', start);
        if (end == std::string::npos)
            end = acceptEncoding.size();
        const std::string element = acceptEncoding.substr(start, end - start);
        start = end + 1;
        const size_t semicolon = element.find(';');
        const std::string listed = lowered(trimmed(element.substr(0, semicolon)));
        const int weight = semicolon == std::string::npos ? 1000 : weightOf(element.substr(semicolon + 1));
        if (listed == coding || (coding == "gzip" && listed == "x-gzip"))
            named = weight;
        else if (listed == "*")
            any = weight;
    }
    return named >= 0 ? named > 0 : any > 0;
}
