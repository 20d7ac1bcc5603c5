// The seams of the memo layer: one result type that carries what an
// operation did and what it has to tell, the directory's one state and the
// checker of its invariants, and the guards that end a walk or a reader on
// every path.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "env/message_catalogue.h"
#include "memo/memo_block_run.h"
#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "memo/memo_report.h"
#include "memo/memo_result.h"
#include "memo/memo_walk.h"
#include "platform/allocator.h"
#include "platform/file_io.h"
#include "store/list_store.h"
#include "support/memo_fixture.h"

namespace {

// The reporting hook is a plain function without a context argument, so what it hears is gathered
// here, and a test has to clear it first.
std::vector<int> heard;
void hear(int message) { heard.push_back(message); }

TEST(memo_result_test, messages_are_kept_in_the_order_they_arose_and_the_first_ones_stay_when_there_are_too_many) {
  memo_result r = memo_failure(message_disk_error);
  memo_result_add(&r, message_no_list_memory);
  // The merged messages go behind those already there; they neither replace them nor move ahead.
  memo_result_merge(&r, memo_failure(message_cannot_open));
  memo_result_add(&r, message_not_memo_file);
  memo_result_add(&r, message_run_short);   // one too many
  EXPECT_TRUE(r.failed);
  // The room is for four messages. The fifth is dropped without a sign, so the earliest cause
  // survives.
  ASSERT_EQ(r.count, memo_result_messages);
  EXPECT_EQ(std::vector<int>(r.messages, r.messages + r.count),
            (std::vector<int>{message_disk_error, message_no_list_memory, message_cannot_open, message_not_memo_file}));
  // With several messages this gives the first one, and 0 when there are none.
  EXPECT_EQ(memo_result_message(r), message_disk_error);
  EXPECT_EQ(memo_result_message(memo_done(7)), 0);
  EXPECT_EQ(memo_done(7).value, 7);
}

TEST(memo_result_test, a_merge_fails_the_result_only_when_asked_and_adding_never_does) {
  memo_result done = memo_done(3);
  // Without the third argument only the messages are taken over: the outcome and the value stay
  // those of the result merged into.
  memo_result_merge(&done, memo_failure(message_disk_error));
  EXPECT_TRUE(memo_ok(done)) << "done, with something to tell";
  EXPECT_EQ(done.value, 3);
  EXPECT_EQ(done.count, 1);
  // The third argument passes the failure on. Message 0 means nothing to tell and takes no place
  // in the list.
  memo_result_merge(&done, memo_failure(0), true);
  EXPECT_FALSE(memo_ok(done));
  EXPECT_EQ(done.count, 1) << "a failure with nothing to tell adds no message";
}

TEST(memo_result_test, the_system_reason_is_taken_from_a_failed_call_only) {
  // errno is set by hand and stays ENOSPC through the next checks, so the 0 for a short transfer
  // can't come from a cleared errno.
  errno = ENOSPC;
  EXPECT_EQ(memo_system_failure(message_disk_error).error, ENOSPC);
  EXPECT_EQ(memo_system_failure(message_disk_error, -1).error, ENOSPC);
  // The second argument is what the call returned: -1 marks a failed call whose errno counts,
  // while 100 is a number of bytes and says nothing about errno.
  EXPECT_EQ(memo_system_failure(message_disk_error, 100).error, 0) << "a short transfer has no reason of its own";
  EXPECT_EQ(memo_failure(message_disk_error).error, 0);
  // The first reason stays.
  memo_result r = memo_system_failure(message_disk_error);
  errno = EIO;
  // The merged result carries EIO, but a reason already present is kept, as the first failure is
  // the one to explain.
  memo_result_merge(&r, memo_system_failure(message_cannot_open));
  EXPECT_EQ(r.error, ENOSPC);
}

TEST(memo_result_test, memo_report_tells_every_message_once_in_order_and_gives_whether_it_was_done) {
  heard.clear();
  memo_report_connect(hear);
  memo_result r = memo_done();
  memo_result_add(&r, message_disk_error);
  memo_result_add(&r, message_no_list_memory);
  // The return value tells whether the operation was done, not whether there was something to say.
  EXPECT_TRUE(memo_report(r));
  EXPECT_FALSE(memo_report(memo_failure(message_cannot_open)));
  // This failure has no message, so nothing reaches hear and only the return value shows it.
  EXPECT_FALSE(memo_report(memo_failure(0)));
  // The hook is global and has to be cut off again, or later tests would go on filling the list.
  memo_report_connect(nullptr);
  EXPECT_EQ(heard, (std::vector<int>{message_disk_error, message_no_list_memory, message_cannot_open}));
  EXPECT_FALSE(memo_report(memo_failure(message_cannot_open))) << "nobody connected: nothing told, still the outcome";
}

using memo_state_test = memo_fixture;

int8_t state() { return memo.directory_state; }

// The path is unloaded, index due, indexed, stale, index due again and unloaded, with the
// invariants checked along the way.
TEST_F(memo_state_test, each_step_of_a_file_s_life_leaves_the_state_it_names_and_its_invariants_hold) {
  EXPECT_EQ(state(), memo_directory_unloaded);
  EXPECT_TRUE(memo_directory_state_holds());
  memo_fixture_open_new("s.mem");
  EXPECT_EQ(state(), memo_directory_index_due) << "a new file: nothing to walk, the index comes when needed";
  EXPECT_TRUE(memo_directory_state_holds());
  ASSERT_NE(memo_fixture_add("A", "", {"a"}), -1);
  ASSERT_NE(memo_fixture_add("B", "", {"b"}), -1);
  EXPECT_EQ(state(), memo_directory_indexed) << "finding a name built the index";
  EXPECT_NE(memo.name_index, -1);
  EXPECT_TRUE(memo_directory_state_holds());
  // Marking the directory stale also drops the name index, so it takes a load, and then a search
  // by name, to have one again.
  memo_directory_mark_stale();
  EXPECT_EQ(state(), memo_directory_stale);
  EXPECT_EQ(memo.name_index, -1) << "the index goes with the state";
  EXPECT_FALSE(memo_directory_can_follow());
  EXPECT_TRUE(memo_directory_state_holds());
  ASSERT_EQ(memo_fixture_value(memo_load_directory()), 0);
  EXPECT_EQ(state(), memo_directory_index_due);
  memo_close();
  EXPECT_EQ(state(), memo_directory_unloaded);
  EXPECT_TRUE(memo_directory_state_holds());
}

TEST_F(memo_state_test, a_damaged_directory_chain_leaves_the_directory_stale_with_what_it_read) {
  memo_fixture_open_new("d.mem");
  ASSERT_NE(memo_fixture_add("A", "", {"a"}), -1);
  // The directory block links to a position past the file's end.
  const int32_t head = memo_get_i32(memo.header + memo_header_directory_head);
  uint8_t link[4];
  // 128 + 2048 * 50 = 102528, while the file with its two blocks is only 4224 bytes long. The link
  // is the first four bytes of the block.
  memo_put_i32(link, 128 + 2048 * 50);
  ASSERT_EQ(file_io_pwrite(memo.fd, head, link, 4), 4);
  // Reports from the setup are taken away first, so that the check at the end sees only what the
  // load itself might have told.
  memo_fixture_take_reports();
  const memo_result loaded = memo_load_directory();
  EXPECT_FALSE(memo_ok(loaded));
  EXPECT_EQ(memo_result_message(loaded), message_disk_error);
  EXPECT_EQ(state(), memo_directory_stale);
  EXPECT_EQ(memo_record_count(), 1) << "the entries read before the bad link stay";
  EXPECT_TRUE(memo_directory_state_holds());
  EXPECT_TRUE(memo_fixture_take_reports().empty()) << "the memo layer told nobody itself";
}

TEST_F(memo_state_test, the_checker_refuses_each_broken_invariant) {
  memo_fixture_open_new("c.mem");
  ASSERT_NE(memo_fixture_add("A", "", {"a"}), -1);
  ASSERT_EQ(state(), memo_directory_indexed);
  ASSERT_TRUE(memo_directory_state_holds());
  // Copying the record is enough to undo a case because the cases only overwrite fields: the list
  // and the index behind them are not released, so the handles kept here stay good.
  const memo_file_state kept = memo;
  struct broken {
    const char* what;
    void (*breaks)();
  };
  const broken cases[] = {
      {"an index in a state that keeps none", [] { memo.directory_state = memo_directory_current; }},
      {"no index in the indexed state",
       [] {
         memo.directory_state = memo_directory_indexed;
         // The index is forgotten, not released; restoring the copy brings its handle back.
         memo.name_index = -1;
       }},
      {"a space that is not its count", [] { memo.space_used = static_cast<int32_t>(memo.space_counted) + 2048; }},
      {"a list in the unloaded state",
       [] {
         memo.directory_state = memo_directory_unloaded;
         // The index is cleared as well, so that the list left behind is the only thing wrong for
         // this state.
         memo.name_index = -1;
       }},
      {"a state past the last", [] { memo.directory_state = 9; }},
      {"no last block for a directory that has one", [] { memo.directory_last_block = memo_no_block; }},
  };
  for (const broken& c : cases) {
    SCOPED_TRACE(c.what);
    c.breaks();
    EXPECT_FALSE(memo_directory_state_holds());
    memo = kept;
    // Checked after each restore, so that a case can't fail merely through what the one before it
    // left.
    EXPECT_TRUE(memo_directory_state_holds());
  }
}

// Every allocation of the memo layer's allocator, to see that a guard lets
// its memory go on an early return.
int live_blocks = 0;
// Kept beside the balance because a balance of 0 would also result if nothing had been allocated
// at all.
int allocations = 0;
void* counting_allocate(size_t size) {
  void* block = allocator_native().allocate(size);
  // A failed allocation is not counted, as no release will follow for it.
  if (block != nullptr) {
    ++live_blocks;
    ++allocations;
  }
  return block;
}
void counting_release(void* block) {
  if (block != nullptr) --live_blocks;
  allocator_native().release(block);
}

// A walk long enough to need its bitmap and a reader with a window, left
// by a return from the middle.
int32_t walk_and_leave(int fd, const uint8_t* header, int32_t stop_after) {
  memo_walk_guard walk(fd, header);
  memo_block_run_guard reader(fd, 8);
  int32_t visited = 0;
  // The walk goes through the blocks by position rather than by link, and ends when a visit is
  // refused.
  for (int32_t position = 128; memo_walk_visit(walk.get(), position); position += 2048) {
    const uint8_t* bytes = nullptr;
    // The bytes are not looked at; the read is there to make the reader take its window.
    memo_block_run_read(&reader.run, position, 4, &bytes);
    // Returning here leaves the cleanup to the destructors of both guards, which is the point of
    // the test.
    if (++visited == stop_after) return visited;
  }
  return visited;
}

TEST_F(memo_state_test, guards_let_a_walk_s_bitmap_and_a_reader_s_window_go_on_an_early_return) {
  memo_fixture_open_new("g.mem");
  // Each line of 2001 bytes with its zero fills a block nearly alone, so 80 lines give enough
  // positions to go past memo_walk_kept.
  std::vector<std::string> lines(40 * 2, std::string(2000, 'x'));   // about 80 blocks in one chain
  ASSERT_NE(memo_fixture_add("BIG", "", lines), -1);
  // Reset just before the hooks are put in, so that only the walk and the reader are counted.
  live_blocks = 0;
  allocations = 0;
  allocator.allocate = counting_allocate;
  allocator.release = counting_release;
  const int32_t visited = walk_and_leave(memo.fd, memo.header, memo_walk_kept + 10);
  // Put back before the checks, so that later releases of memory taken elsewhere do not upset the
  // balance.
  allocator_reset();
  EXPECT_EQ(visited, memo_walk_kept + 10) << "past the positions kept in the record: the bitmap was needed";
  EXPECT_GE(allocations, 2) << "the bitmap and the window";
  EXPECT_EQ(live_blocks, 0);
}

}  // namespace
