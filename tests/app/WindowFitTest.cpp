// The node area's size against the room the screen leaves it.

#include "app/WindowFit.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(WindowFit, NaturalSizeWhenItFitsOtherwiseTheRoomWithScrollBars) {
    struct Row {
        const char* label;
        QSize content;
        QSize room;
        QSize size;
        bool vertical;
        bool horizontal;
        QSize minimum;
    };
    constexpr int bar = 15;
    const Row rows[] = {
        {"fits", {400, 300}, {1000, 700}, {400, 300}, false, false, {400, 300}},
        {"fits exactly", {1000, 700}, {1000, 700}, {1000, 700}, false, false, {1000, 700}},
        {"too tall: widened by the bar", {400, 900}, {1000, 700}, {415, 700}, true, false, {415, 0}},
        {"too tall, and the bar makes it too wide", {990, 900}, {1000, 700}, {1000, 700}, true, true, {0, 0}},
        {"too wide: made taller by the bar", {1200, 600}, {1000, 700}, {1000, 615}, false, true, {0, 615}},
        {"too wide, and the bar makes it too tall", {1200, 690}, {1000, 700}, {1000, 700}, true, true, {0, 0}},
        {"no room at all", {400, 300}, {-20, -5}, {0, 0}, true, true, {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const NodeAreaFit fit = fitNodeArea(row.content, row.room, bar);
        EXPECT_EQ(fit.size, row.size);
        EXPECT_EQ(fit.scrollsVertically, row.vertical);
        EXPECT_EQ(fit.scrollsHorizontally, row.horizontal);
        EXPECT_EQ(fit.minimum, row.minimum);
    }
}

} // namespace
} // namespace kestrune
