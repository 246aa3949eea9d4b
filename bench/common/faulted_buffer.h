#pragma once

// Shared by the decode benchmarks' floors: one pixel buffer, reused for every decode and
// faulted in beforehand, so that a floor never pays for memory the project does not. It
// asks for transparent huge pages, which the project's own bitmaps no longer do (fresh
// ones cost more there): fewer page-table misses only make the floor stricter.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench {

class FaultedBuffer {
public:
    FaultedBuffer() = default;
    FaultedBuffer(const FaultedBuffer&) = delete;
    FaultedBuffer& operator=(const FaultedBuffer&) = delete;
    ~FaultedBuffer() { release(); }

    /// At least `bytes` of memory already written once; grows (and is faulted in again)
    /// only when asked for more than it holds. Null when it cannot be had.
    unsigned char* reserve(std::size_t bytes) {
        if (bytes <= size_) return data_;
        release();
        constexpr std::size_t kHugePage = std::size_t(2) << 20;
        const std::size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
        void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        base_ = base;
        length_ = length;
        const auto start = (reinterpret_cast<std::uintptr_t>(base) + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
        data_ = reinterpret_cast<unsigned char*>(start);
        size_ = length - (start - reinterpret_cast<std::uintptr_t>(base));
        ::madvise(data_, size_, MADV_HUGEPAGE);
        std::memset(data_, 0, size_);
        return data_;
    }

private:
    void release() {
        if (base_) ::munmap(base_, length_);
        base_ = nullptr;
        data_ = nullptr;
        length_ = size_ = 0;
    }

    void* base_ = nullptr;
    std::size_t length_ = 0;
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace bench
