#include <QCoreApplication>
#include <gtest/gtest.h>

// Logic tests run on a Qt event loop without any window system.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
