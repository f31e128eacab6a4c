/*
 * Isolates HOME before GoogleMock is initialised and the tests run.
 */
#include "support/TemporaryHome.h"

#include <gmock/gmock.h>

int main (int argc, char** argv)
{
    testing_support::isolateHome();
    testing::InitGoogleMock (&argc, argv);
    return RUN_ALL_TESTS();
}
