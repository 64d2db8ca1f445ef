// How an extraction makes what it writes durable.
#pragma once

namespace zip {

// What an extraction forces to stable storage before it returns, so that a power cut afterwards
// leaves every target whole and named. Without it the system writes data back when it chooses:
// a cut may then leave a renamed target empty, since its name can reach the disk before its data.
enum class Flush {
  // Nothing: what the system wrote back by the time of a cut is what the disk holds.
  none,
  // One flush of each file system written (platform::flush_file_system), at the end. Until
  // then the root's file system is flushed again and again on a thread of its own
  // (BackgroundFlush), so that the disk writes the data while the rest is decoded and the
  // flush at the end has little left. A file that replaces one standing in the root before is
  // flushed on its own before its rename, which destroys the old content. (Starting each file's
  // writeback from its worker, with sync_file_range(2), was measured and won nothing: the
  // worker then does the writeback's processor work instead of decoding.)
  file_system,
  // Each file's data is flushed by the thread that wrote it, before its rename, and each
  // directory written is flushed at the end.
  each_file,
};

}  // namespace zip
