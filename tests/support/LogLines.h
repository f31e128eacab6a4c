#pragma once

// Reading the diagnostics log's text, for every test that checks its lines:
// in-process (LogTail) and from a host session's child process (HostSession).
// Standard library only, so the host side can use it without the plug-in.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support
{
// The whole text of a log file; empty when it cannot be read.
inline std::string readLogText (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// How often what stands in text (overlapping finds counted).
inline int countOf (const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
        ++n;
    return n;
}

// Each line's message: queued lines read "[time] message", the session
// header's lines are messages already. Empty lines are left out.
inline std::vector<std::string> logMessages (const std::string& logText)
{
    std::vector<std::string> messages;
    std::istringstream lines (logText);
    for (std::string line; std::getline (lines, line);)
    {
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;

        // A stamp is "[" + date and time + "] "; a tag such as "[SYSTEM] " is
        // not, since the message after it does not start with "[".
        const auto stampEnd = line.rfind ('[', 0) == 0 ? line.find ("] ") : std::string::npos;
        const bool stamped = stampEnd != std::string::npos && line.find (' ') < stampEnd;
        messages.push_back (stamped ? line.substr (stampEnd + 2) : line);
    }
    return messages;
}

// The messages that start with tag, in order.
inline std::vector<std::string> messagesWithTag (const std::string& logText, const std::string& tag)
{
    std::vector<std::string> tagged;
    for (auto& message : logMessages (logText))
        if (message.compare (0, tag.size(), tag) == 0)
            tagged.push_back (std::move (message));
    return tagged;
}
} // namespace testing_support
