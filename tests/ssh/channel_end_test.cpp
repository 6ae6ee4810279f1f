// A channel's end events reach the reader in order: after the data the library still held, Eof before the final
// Close or Gone, and nothing after that final one.
#include <gtest/gtest.h>

#include "ssh/connection_core.hpp"

namespace korvalin::ssh {
namespace {

using Kind = Channel::EventKind;

std::vector<Kind> kinds(const ChannelState& st) {
  std::vector<Kind> out;
  for (const auto& ev : st.inbox) out.push_back(ev.kind);
  return out;
}

struct EndCase {
  const char* name;
  bool backlog;              // the library holds data when the ends arrive
  std::vector<Kind> seen;    // ends in arrival order
  std::vector<Kind> before;  // the inbox before the held data is pulled (one Data block queued first)
  std::vector<Kind> after;   // the inbox once it is
};

class ChannelEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(ChannelEnds, ComeInOrder) {
  const auto& c = GetParam();
  ChannelState st;  // no library channel: pulling the backlog finds nothing more to read
  st.push({Kind::Data, "x"});
  st.backlog = c.backlog;
  for (Kind k : c.seen) st.end_seen(k);
  st.push({Kind::Data, "late"});  // dropped once a final end is queued
  EXPECT_EQ(kinds(st), c.before);
  if (c.backlog) pull_backlog(st);
  EXPECT_EQ(kinds(st), c.after);
  EXPECT_FALSE(st.backlog);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelEnds,
    ::testing::Values(
        EndCase{"EofThenClose",
                false,
                {Kind::Eof, Kind::Close},
                {Kind::Data, Kind::Eof, Kind::Close},
                {Kind::Data, Kind::Eof, Kind::Close}},
        EndCase{"GoneOnly", false, {Kind::Gone}, {Kind::Data, Kind::Gone}, {Kind::Data, Kind::Gone}},
        EndCase{"FirstFinalWins",
                false,
                {Kind::Gone, Kind::Close, Kind::Eof},
                {Kind::Data, Kind::Gone},
                {Kind::Data, Kind::Gone}},
        EndCase{"EofLetsDataFollow",
                false,
                {Kind::Eof},
                {Kind::Data, Kind::Eof, Kind::Data},
                {Kind::Data, Kind::Eof, Kind::Data}},
        EndCase{"HeldEofThenClose",
                true,
                {Kind::Eof, Kind::Close},
                {Kind::Data, Kind::Data},
                {Kind::Data, Kind::Data, Kind::Eof, Kind::Close}},
        EndCase{"HeldCloseOutranksGone",
                true,
                {Kind::Gone, Kind::Close},
                {Kind::Data, Kind::Data},
                {Kind::Data, Kind::Data, Kind::Close}},
        EndCase{"HeldGoneAfterClose",
                true,
                {Kind::Close, Kind::Gone},
                {Kind::Data, Kind::Data},
                {Kind::Data, Kind::Data, Kind::Close}},
        EndCase{"HeldEofThenGone",
                true,
                {Kind::Eof, Kind::Gone},
                {Kind::Data, Kind::Data},
                {Kind::Data, Kind::Data, Kind::Eof, Kind::Gone}},
        EndCase{"HeldEofAlone", true, {Kind::Eof}, {Kind::Data, Kind::Data}, {Kind::Data, Kind::Data, Kind::Eof}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvalin::ssh
