#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/failure.hpp"
#include "queries/paged_listing.hpp"

namespace merovan::queries {
namespace {

TEST(PageCount, RoundsUpAndFailsOnZeroPageSize) {
  const struct {
    std::int64_t rows;
    std::int32_t per_page;
    std::int64_t pages;
  } cases[] = {{120, 50, 3}, {100, 50, 2}, {0, 50, 0}, {1, 1, 1}, {1, 1000, 1}, {300, 10, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "/" + std::to_string(c.per_page));
    EXPECT_EQ(page_count(c.rows, c.per_page), c.pages);
  }

  const struct {
    std::int64_t rows;
    const char* kind;
    const char* message;
  } failures[] = {{5, "EZeroDivide", "Floating point division by zero"},
                  {0, "EInvalidOp", "Invalid floating point operation"}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.kind);
    try {
      (void)page_count(f.rows, 0);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), f.kind);
      EXPECT_EQ(failure.message(), f.message);
    }
  }
}

}  // namespace
}  // namespace merovan::queries
