// GoogleTest's main with a Qt GUI application, which Qt 3D's entities and windows need, on the
// platform ROBOT_VIEWER_TEST_PLATFORM: "offscreen" for the tests without a display, "xcb" for
// the window tests, which run under Xvfb.

#include <gtest/gtest.h>

#include <QGuiApplication>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
#ifdef ROBOT_VIEWER_TEST_PLATFORM
    qputenv("QT_QPA_PLATFORM", ROBOT_VIEWER_TEST_PLATFORM);
#endif
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
