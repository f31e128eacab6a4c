/*
 * Checks what startTestFetch hands back to its caller: which keys in which order, on which thread,
 * and what happens when a fetch fails or too many run at once. A local test server plays the
 * remote side, with an error page, a closed port or a route that stays silent. Answers of running
 * fetches arrive through the message loop, so each test sets up JUCE first and then runs that loop
 * itself until they are in.
 */
#include "net/TestFetch.h"
#include "support/http/TestHttpServer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
using testing_support::TestHttpServer;
using Response = TestHttpServer::Response;

// Writes everything on one line, so a comparison of the text also checks the order of the keys.
juce::String json (const juce::var& value) { return juce::JSON::toString (value, true); }

// Runs the message loop until the answer arrives there (or 10 s pass).
juce::var answerOf (const juce::String& url, const juce::String& fetcher)
{
    juce::var answer;
    bool onMessageThread = false;
    alc::startTestFetch (url,
                         fetcher,
                         [&] (juce::var result)
                         {
                             answer = result;
                             onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                         });
    // A void answer means "not yet", so the wait ends early once the callback has stored a value.
    for (int i = 0; i < 1000 && answer.isVoid(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_TRUE (onMessageThread);
    return answer;
}

TEST (TestFetch, AnswersOnTheMessageThreadWithKeysInThePagesOrder)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestHttpServer server;
    const std::string html = "<html><body>gone</body></html>";
    server.route ("/missing.wav", Response::notFound (html));

    const auto found = answerOf (server.url ("/missing.wav"), "custom");
    ASSERT_TRUE (found.getDynamicObject() != nullptr);
    juce::StringArray keys;
    for (const auto& property : found.getDynamicObject()->getProperties())
        keys.add (property.name.toString());
    EXPECT_EQ (keys.joinIntoString (","), "ok,fetcher,connectMs,ttfbMs,dlMs,totalMs,bytes");
    // An error page is a body: the fetch worked.
    EXPECT_EQ (found["ok"], juce::var (true));
    EXPECT_EQ (found["fetcher"].toString(), "custom");
    EXPECT_EQ ((int) found["bytes"], (int) html.size());
    EXPECT_GE ((double) found["totalMs"], (double) found["connectMs"]);

    const auto unreachable = "http://127.0.0.1:" + juce::String (TestHttpServer::closedPort()) + "/r.wav";
    const auto failed = answerOf (unreachable, "juce");
    EXPECT_TRUE (json (failed).startsWith ("{\"ok\": false, \"fetcher\": \"juce\", \"totalMs\": ")) << json (failed);
    // A failed connection carries only ok, fetcher and totalMs, without the other timings or a
    // byte count.
    EXPECT_EQ (failed.getDynamicObject()->getProperties().size(), 3);

    EXPECT_EQ (json (answerOf ("", "juce")), "{\"ok\": false, \"error\": \"empty_url\"}");
}

// A page calling in a loop gets four fetches running; the rest are answered
// at once, as failed fetches, rather than each holding a thread.
TEST (TestFetch, BeyondFourRunningTheCallIsAnsweredAtOnceAsFailed)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestHttpServer server;
    server.route ("/silent", Response::silent());

    std::vector<juce::var> answers;
    for (int i = 0; i < 10; ++i)
        alc::startTestFetch (server.url ("/silent"), "juce", [&] (juce::var answer) { answers.push_back (answer); });

    // Ten calls less the four running leave six. The message loop has not run since the calls, so
    // these answers cannot have waited for it.
    ASSERT_EQ (answers.size(), 6u);
    for (const auto& answer : answers)
    {
        EXPECT_EQ (answer["ok"], juce::var (false));
        EXPECT_EQ (answer["fetcher"].toString(), "juce");
        EXPECT_EQ ((double) answer["totalMs"], 0.0);
    }

    // The four running end when the server goes, and are answered too.
    server.stop();
    // Unlike the six, these four answers need the message loop to run before they arrive.
    for (int i = 0; i < 1000 && answers.size() < 10; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_EQ (answers.size(), 10u);
}
} // namespace
