// The thread behind one stream reader: it opens the package again, reads the
// shared strings and then the worksheet part row by row (inflated in capped
// pieces, never held whole), and sends the rows in batches over a channel of
// two messages. It touches nothing but its own data and the channel, so it may
// outlive the Python object that started it, and the interpreter too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reader/worksheet_rows.h"
#include "stream/bounded_channel.h"
#include "types/result.h"

namespace quarvid {

// One message: some rows in sheet order, and, in the last message only when
// the stream failed, the failure (its rows come before it). The end of the
// rows is the sender going away.
struct StreamBatch {
  std::vector<WorksheetRow> rows;
  std::optional<Failure> failure;
};

using StreamChannel = BoundedChannel<StreamBatch>;

// Messages the channel holds; with the one the worker is filling, the rows
// read ahead are bounded by three batches.
inline constexpr std::size_t kStreamChannelCapacity = 2;
// A batch is sent when it holds this many rows, this much row XML or this
// many values. Rows are dense, so a short element with one cell far to the
// right is a long row: counting values keeps a batch near 2 MiB whatever
// the rows look like.
inline constexpr std::size_t kStreamBatchRows = 1'024;
inline constexpr std::uint64_t kStreamBatchXmlBytes = 1'048'576;
inline constexpr std::size_t kStreamBatchValues = 131'072;

// The package parts a stream reads.
struct StreamParts {
  std::string worksheet;
  std::string shared_strings;
};

// Starts the detached worker thread; it reads `parts` of the package at `path`.
// A refusal of the operating system to start a thread is an InternalError
// ("failed to spawn thread: ...").

void start_stream_worker(std::string path, StreamParts parts, StreamChannel::Sender sender);

}  // namespace quarvid
