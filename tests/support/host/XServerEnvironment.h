#pragma once

#include "support/PrivateXServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace testing_support
{
// An X server for a whole test program: the one in DISPLAY, else a private
// Xvfb that the program's sessions (child processes) inherit. Register once:
//   const auto* const xServer = ::testing::AddGlobalTestEnvironment (new XServerEnvironment);
class XServerEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") != nullptr)
            return;

        server = std::make_unique<PrivateXServer>();
        if (! server->displayName().empty())
            setenv ("DISPLAY", server->displayName().c_str(), 1);
    }

    void TearDown() override { server.reset(); }

private:
    std::unique_ptr<PrivateXServer> server;
};
} // namespace testing_support
