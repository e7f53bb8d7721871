// A prepared frame: the splash's picture already laid out on the turned
// screen (RGB565, after the placement and for one angle, window size and
// depth), compressed with LZ4 (or kept as it is where that saves little,
// as for a photo) and kept beside the picture or in a cache
// directory, so that a boot shows it without decoding the picture.  A frame
// names the picture as the file system knows it (size, modification and
// change times, inode, device) and carries a checksum of its contents.
#ifndef VELQUIST_PROGRESS_FRAME_H
#define VELQUIST_PROGRESS_FRAME_H

#include <cstdint>
#include <string>
#include <vector>

namespace progress {

// What a frame is made for: the turned screen's size, the angle, the
// window's depth and where the picture goes (centred, or at x, y).
struct FrameKey {
    int32_t width = 0, height = 0, angle = 0, depth = 0;
    bool centred = false;
    int32_t x = 0, y = 0;
};

// The picture as the file system describes it.
struct PictureStamp {
    uint64_t size = 0, mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0, inode = 0,
             device = 0;
    bool operator==(const PictureStamp &o) const;
    bool operator!=(const PictureStamp &o) const { return !(*this == o); }
};

// false when the picture cannot be looked at (missing, not a file).
bool stamp_picture(const std::string &picture, PictureStamp *stamp);

// The frame's file: DIR/NAME.frame with a cache directory, else
// PICTURE.frame beside the picture.
std::string frame_path(const std::string &picture, const std::string &frame_dir);

enum class FrameRead {
    Absent,   // no frame file: nothing to say
    Loaded,   // *pixels holds the frame
    Rejected, // *why says what is wrong with it
};

// Reads the frame at path when it was made for key and stamp; *pixels is
// only changed when it is Loaded (width x height pixels).
FrameRead read_frame(const std::string &path, const FrameKey &key, const PictureStamp &stamp,
                     std::vector<uint16_t> *pixels, std::string *why);

// Writes the frame through a temporary file in its directory and a rename.
// packed_hard: packed tighter, which takes longer to make (at install time)
// and less to unpack (at every start).  false with *why and *error (the
// system's error number) set when it could not.
bool write_frame(const std::string &path, const FrameKey &key, const PictureStamp &stamp,
                 const std::vector<uint16_t> &pixels, bool packed_hard, std::string *why,
                 int *error);

} // namespace progress

#endif
