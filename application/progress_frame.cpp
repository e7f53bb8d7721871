// Prepared frames: a fixed header, then the pixels as one LZ4 block, or as
// they are where LZ4 would save less than a quarter of them (a photo): read
// straight into place, they cost nothing to unpack.

#include "application/progress_frame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <lz4.h>
#include <lz4hc.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace progress {

namespace {

constexpr char kMagic[8] = {'V', 'Q', 'F', 'R', 'A', 'M', 'E', '1'};

// Little-endian fields, the same on the board and the build machine.
struct Header {
    char magic[8];
    uint32_t width, height, angle, depth, centred;
    int32_t x, y;
    uint32_t packed;   // bytes of the pixels after the header
    uint64_t stamp[7]; // size, mtime s/ns, ctime s/ns, inode, device
    uint32_t checksum; // of the header (this field 0) and the pixels
    uint32_t method;   // kLz4 or kStored
};
constexpr uint32_t kLz4 = 0, kStored = 1;
static_assert(sizeof(Header) == 104, "the header has no padding");

// A word-wise FNV-style checksum: cheap on the board's CPU, and any flipped
// bit or cut changes it.  Pixel blocks and the header are word-aligned, so
// the words are read whole (the ARM926 has no unaligned loads).
uint32_t checksum(const void *data, std::size_t bytes, uint32_t h)
{
    const unsigned char *p = static_cast<const unsigned char *>(__builtin_assume_aligned(data, 4));
    std::size_t i = 0;
    // Four words a round: the same sum, with a quarter of the loop's own
    // instructions (a load of four words at once on the board).
    for (; i + 16 <= bytes; i += 16) {
        uint32_t w[4];
        std::memcpy(w, p + i, 16);
        h = (h ^ w[0]) * 16777619u;
        h = (h ^ w[1]) * 16777619u;
        h = (h ^ w[2]) * 16777619u;
        h = (h ^ w[3]) * 16777619u;
    }
    for (; i + 4 <= bytes; i += 4) {
        uint32_t w;
        std::memcpy(&w, p + i, 4);
        h = (h ^ w) * 16777619u;
    }
    for (; i < bytes; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

void fill(Header *h, const FrameKey &key, const PictureStamp &s)
{
    std::memset(h, 0, sizeof *h);
    std::memcpy(h->magic, kMagic, sizeof kMagic);
    h->width = uint32_t(key.width);
    h->height = uint32_t(key.height);
    h->angle = uint32_t(key.angle);
    h->depth = uint32_t(key.depth);
    h->centred = key.centred ? 1 : 0;
    h->x = key.centred ? 0 : key.x;
    h->y = key.centred ? 0 : key.y;
    const uint64_t v[7] = {s.size, s.mtime_sec, s.mtime_nsec, s.ctime_sec, s.ctime_nsec, s.inode, s.device};
    std::memcpy(h->stamp, v, sizeof v);
}

uint32_t sum_of(Header h, const std::vector<uint16_t> &pixels)
{
    h.checksum = 0;
    return checksum(pixels.data(), pixels.size() * 2, checksum(&h, sizeof h, 2166136261u));
}

struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Reads bytes whole (a plain file may still hand them over in parts).
bool read_all(int fd, void *to, std::size_t bytes)
{
    char *p = static_cast<char *>(to);
    while (bytes > 0) {
        const ssize_t got = read(fd, p, bytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        bytes -= std::size_t(got);
    }
    return true;
}

// Writes bytes whole; where it cannot, errno says why (a write cut short
// is tried again, and the one that fails tells).
bool write_all(int fd, const void *from, std::size_t bytes)
{
    const char *p = static_cast<const char *>(from);
    while (bytes > 0) {
        const ssize_t put = write(fd, p, bytes);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return false;
        }
        p += put;
        bytes -= std::size_t(put);
    }
    return true;
}

} // namespace

bool PictureStamp::operator==(const PictureStamp &o) const
{
    return size == o.size && mtime_sec == o.mtime_sec && mtime_nsec == o.mtime_nsec &&
           ctime_sec == o.ctime_sec && ctime_nsec == o.ctime_nsec && inode == o.inode &&
           device == o.device;
}

bool stamp_picture(const std::string &picture, PictureStamp *s)
{
    struct stat st {};
    if (stat(picture.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    s->size = uint64_t(st.st_size);
    s->mtime_sec = uint64_t(st.st_mtim.tv_sec);
    s->mtime_nsec = uint64_t(st.st_mtim.tv_nsec);
    s->ctime_sec = uint64_t(st.st_ctim.tv_sec);
    s->ctime_nsec = uint64_t(st.st_ctim.tv_nsec);
    s->inode = uint64_t(st.st_ino);
    s->device = uint64_t(st.st_dev);
    return true;
}

std::string frame_path(const std::string &picture, const std::string &frame_dir)
{
    if (frame_dir.empty())
        return picture + ".frame";
    const std::size_t slash = picture.rfind('/');
    const std::string name = slash == std::string::npos ? picture : picture.substr(slash + 1);
    return frame_dir + (frame_dir.back() == '/' ? "" : "/") + name + ".frame";
}

FrameRead read_frame(const std::string &path, const FrameKey &key, const PictureStamp &stamp,
                     std::vector<uint16_t> *pixels, std::string *why)
{
    // Never waits at the open: a named pipe or a device in the frame's place
    // is refused below, as anything that is not a plain file is.
    Fd file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0)
        return FrameRead::Absent;
    Header h{};
    struct stat st {};
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || !read_all(file.fd, &h, sizeof h) ||
        std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) {
        *why = "is not a frame";
        return FrameRead::Rejected;
    }
    Header want{};
    fill(&want, key, stamp);
    if (h.width != want.width || h.height != want.height || h.angle != want.angle ||
        h.depth != want.depth || h.centred != want.centred || h.x != want.x || h.y != want.y) {
        *why = "was made for another window";
        return FrameRead::Rejected;
    }
    if (std::memcmp(h.stamp, want.stamp, sizeof h.stamp) != 0) {
        *why = "was made for another version of the picture";
        return FrameRead::Rejected;
    }
    // The block's size follows from the file; the pixels from the window.
    const std::size_t count = std::size_t(key.width) * std::size_t(key.height);
    const bool stored = h.method == kStored;
    if ((h.method != kLz4 && !stored) || uint64_t(st.st_size) != sizeof h + uint64_t(h.packed) ||
        (stored ? uint64_t(h.packed) != uint64_t(count) * 2
                : h.packed > uint32_t(LZ4_compressBound(int(count * 2))))) {
        *why = "is damaged";
        return FrameRead::Rejected;
    }
    // Read into place (stored), or unpacked from the block.
    std::vector<uint16_t> out(count);
    bool whole = false;
    if (stored) {
        whole = read_all(file.fd, out.data(), count * 2);
    } else {
        std::vector<char> packed(h.packed);
        whole = read_all(file.fd, packed.data(), packed.size()) &&
                LZ4_decompress_safe(packed.data(), reinterpret_cast<char *>(out.data()),
                                    int(packed.size()), int(count * 2)) == int(count * 2);
    }
    if (!whole || sum_of(h, out) != h.checksum) {
        *why = "is damaged";
        return FrameRead::Rejected;
    }
    *pixels = std::move(out);
    return FrameRead::Loaded;
}

bool write_frame(const std::string &path, const FrameKey &key, const PictureStamp &stamp,
                 const std::vector<uint16_t> &pixels, bool packed_hard, std::string *why, int *error)
{
    *error = 0;
    // The temporary file first: a directory that takes none costs no
    // compression.
    const std::size_t slash = path.rfind('/');
    std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                       ".frame.XXXXXX";
    Fd file{mkstemp(&temp[0])};
    if (file.fd < 0) {
        *error = errno;
        *why = "cannot write the frame " + path + " (" + std::strerror(*error) + ")";
        return false;
    }
    const int bytes = int(pixels.size() * 2);
    std::vector<char> packed(std::size_t(LZ4_compressBound(bytes)));
    const char *source = reinterpret_cast<const char *>(pixels.data());
    int size = packed_hard ? LZ4_compress_HC(source, packed.data(), bytes, int(packed.size()), 9)
                           : LZ4_compress_default(source, packed.data(), bytes, int(packed.size()));
    Header h{};
    fill(&h, key, stamp);
    h.method = kLz4;
    // Kept as they are where packing saves less than a quarter (or fails).
    if (size <= 0 || int64_t(size) * 4 > int64_t(bytes) * 3) {
        h.method = kStored;
        size = bytes;
        source = reinterpret_cast<const char *>(pixels.data());
    } else {
        source = packed.data();
    }
    h.packed = uint32_t(size);
    h.checksum = sum_of(h, pixels);
    const bool written = write_all(file.fd, &h, sizeof h) &&
                         write_all(file.fd, source, std::size_t(size)) &&
                         fchmod(file.fd, 0644) == 0;
    *error = errno;
    if (!written || rename(temp.c_str(), path.c_str()) != 0) {
        if (written)
            *error = errno;
        *why = "cannot write the frame " + path + " (" + std::strerror(*error) + ")";
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Writes bytes whole; where it cannot, errno says why (a write cut short
// is tried again, and the one that fails tells).
bool write_all(int fd, const void *from, std::size_t bytes)
{
    const char *p = static_cast<const char *>(from);
    while (bytes > 0) {
        const ssize_t put = write(fd, p, bytes);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return false;
        }
        p += put;
        bytes -= std::size_t(put);
    }
    return true;
}

} // namespace progress
