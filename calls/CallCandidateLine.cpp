#include "calls/CallCandidateLine.h"

#include <sstream>
#include <vector>

namespace zvrtc {

namespace {

bool allDigits(const std::string& s, size_t maxLen)
{
    if (s.empty() || s.size() > maxLen)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool ieq(const std::string& a, const char* b)
{
    std::string lower;
    for (char c : a)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    return lower == b;
}

}

std::string CallCandidateLine::check(const std::string& line)
{
    std::string text = line;
    if (text.compare(0, 2, "a=") == 0)
        text = text.substr(2);
    if (text.compare(0, 10, "candidate:") != 0)
        return "it does not start with candidate:";
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return "it holds a line break";
    std::istringstream in(text.substr(10));
    std::vector<std::string> t;
    for (std::string word; in >> word;)
        t.push_back(word);
    if (t.size() < 8)
        return "it has fewer than eight fields";
    if (t[0].empty() || t[0].size() > 32)
        return "bad foundation";
    if (!allDigits(t[1], 3) || std::stoi(t[1]) < 1 || std::stoi(t[1]) > 256)
        return "bad component";
    if (!ieq(t[2], "udp") && !ieq(t[2], "tcp"))
        return "bad transport";
    if (!allDigits(t[3], 10) || std::stoull(t[3]) > 0xFFFFFFFFull)
        return "bad priority";
    if (t[4].empty() || t[4].size() > 255)
        return "bad address";
    if (!allDigits(t[5], 5) || std::stoi(t[5]) > 65535)
        return "bad port";
    if (t[6] != "typ")
        return "no typ";
    if (t[7] != "host" && t[7] != "srflx" && t[7] != "prflx" && t[7] != "relay")
        return "bad candidate type";
    return {};
}

std::string CallCandidateLine::ufrag(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> t;
    for (std::string word; in >> word;)
        t.push_back(word);
    // Extensions are name/value pairs after "typ type" (and raddr/rport).
    for (size_t i = 8; i + 1 < t.size(); i += 2)
        if (t[i] == "ufrag")
            return t[i + 1];
    return {};
}

}
