/*
 * Runs a started renderer against a recording client: pushed pictures queue up, a worker takes
 * them off, and the client records what it is shown. Both tests wait for that asynchronous
 * hand-over before they stop the renderer and read the recorded pictures.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
}

#include "receiving/KelVideoStreamRenderer.h"
#include "support/PatternReader.h"
#include "tests/receiving/ReceivingTestSupport.h"

using namespace kelcast;

namespace {

// A decoded picture of the pattern with line sizes wider than the picture.
std::shared_ptr<MediaFrame> PatternPicture(int n, int width, int height) {
  AVFrame* f = av_frame_alloc();
  f->width = width;
  f->height = height;
  f->format = 0;  // AV_PIX_FMT_YUV420P
  // The 64-byte alignment pads the rows: at width 202 a luma row takes 256 bytes, so a reader that
  // ignored the line size would drift by 54 bytes a row.
  av_frame_get_buffer(f, 64);
  ReverseScreenPattern::Paint(n, width, height, f->data[0], f->linesize[0], f->data[1],
                              f->linesize[1], f->data[2], f->linesize[2]);
  return std::make_shared<MediaFrame>(f);
}

TEST(VideoStreamRenderer, OneCallPerPictureWithItsPlanes) {
  RecordingHostClient client{ReadPatternPicture};
  // Set before the worker starts, because gMock needs expectations in place before calls can
  // arrive.
  EXPECT_CALL(client, OnByodPreviewFrame).Times(0);
  auto renderer = std::make_shared<KelVideoStreamRenderer>();
  renderer->SetClient(&client);
  ASSERT_TRUE(renderer->Start());
  for (int n = 0; n < 6; ++n) ASSERT_TRUE(renderer->PushFrame(PatternPicture(n, 202, 100)));
  ASSERT_TRUE(client.WaitForPictures(6));
  renderer->Stop();
  auto pictures = client.Pictures();
  ASSERT_EQ(pictures.size(), 6u);
  for (int n = 0; n < 6; ++n) {
    EXPECT_EQ(pictures[n].width, 202);
    EXPECT_EQ(pictures[n].height, 100);
    EXPECT_EQ(pictures[n].number, n);
    EXPECT_EQ(pictures[n].difference, 0.0);  // the decoder's own planes, untouched
  }
}

TEST(VideoStreamRenderer, WithoutAClientPicturesAreDropped) {
  RecordingHostClient client{ReadPatternPicture};
  auto renderer = std::make_shared<KelVideoStreamRenderer>();
  ASSERT_TRUE(renderer->Start());
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(renderer->PushFrame(PatternPicture(n, 64, 64)));
  // Polls for at most 200 x 5 ms, one second, so a stuck worker fails the check below instead of
  // hanging.
  for (int i = 0; i < 200 && renderer->QueuedFrames() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(renderer->QueuedFrames(), 0u);
  // A client set later sees only what comes after it.
  renderer->SetClient(&client);
  ASSERT_TRUE(renderer->PushFrame(PatternPicture(9, 64, 64)));
  ASSERT_TRUE(client.WaitForPictures(1));
  renderer->Stop();
  ASSERT_EQ(client.Pictures().size(), 1u);
  // Number 9 differs from the earlier 0 to 2, so a late delivery of those would show.
  EXPECT_EQ(client.Pictures()[0].number, 9);
}

}  // namespace
