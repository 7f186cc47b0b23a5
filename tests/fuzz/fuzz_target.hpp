#pragma once
// What every fuzz target of this folder defines: the libFuzzer entry point, which must accept
// any bytes without crashing, hanging or reading out of bounds, and the seeds the replay
// driver starts its mutations from when no libFuzzer is at hand.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

std::vector<std::string> fuzz_seeds();
