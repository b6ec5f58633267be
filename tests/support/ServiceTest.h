// Base of the tests that talk to the running test service: the service is
// loaded (or the test skipped) and the program's endpoints point at it for
// the length of the test.
#pragma once

#include "Platform/Foundation/ServiceConfig.h"
#include "support/TestService.h"

#include <gtest/gtest.h>

class ServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service = TestService::load();
        if (!service) GTEST_SKIP() << "the test service is not running";
        ASSERT_TRUE(ServiceConfig::loadOverride(service->serviceConfig()));
    }
    void TearDown() override { ServiceConfig::resetToBuild(); }

    std::optional<TestService> service;
};
