// The checked-in vector pair: every build encodes the input to exactly the
// checked-in output bytes, whatever block size the stream is cut into.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "stream_encoder.h"

namespace {

template <typename T> std::vector<T> read_raw(const std::string& path) {
    std::vector<T> data;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return data;
    T value;
    while (std::fread(&value, sizeof value, 1, file) == 1)
        data.push_back(value);
    std::fclose(file);
    return data;
}

TEST(Vectors, EncodeToTheCheckedInOutputAtEveryBlockSize) {
    const auto input = read_raw<std::int32_t>(std::string(ZAV_VECTOR_DIR) + "/mix_input.raw");
    const auto expected = read_raw<std::int16_t>(std::string(ZAV_VECTOR_DIR) + "/mix_output.raw");
    ASSERT_EQ(input.size(), 96000u * 7);
    ASSERT_EQ(expected.size(), 96000u * 2);
    for (int block : {1, 7, 1024}) {
        SCOPED_TRACE(block);
        ENCODER_INSTANCE e;
        init_instance(e);
        std::vector<std::int16_t> out(expected.size());
        encode_stream(e.context, input.data(), 96000, out.data(), block);
        std::size_t first_difference = out.size();
        for (std::size_t i = 0; i < out.size(); ++i)
            if (out[i] != expected[i]) {
                first_difference = i;
                break;
            }
        EXPECT_EQ(first_difference, out.size()) << "first differing sample";
    }
}

} // namespace
