/*
 * Runs the receiver emulator as a command until its time is up or a stop signal comes, printing
 * control messages and transfers as they happen and totals at the end. Run keeps every part on its
 * own stack: the file exchange and the offers are prepared first, then the casting side attaches
 * and the port opens, then the reverse screen, the BYOD device and the remote control join. A
 * failure up to the listening port returns 1; a later one only prints a warning. The sinks and the
 * greeter refer to Run's locals, so the emulator is shut down before the results are read.
 */
#include "tools/cli/ReceiverCommand.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>

#include "frame/MediaClock.h"
#include "frame/message/MessageText.h"
#include "tools/cli/SignalWait.h"
#include "tools/receiver/ByodDevice.h"
#include "tools/receiver/CastingPeer.h"
#include "tools/receiver/DocumentOfferer.h"
#include "tools/receiver/FileExchangePeer.h"
#include "tools/receiver/HttpFileServer.h"
#include "tools/receiver/Mp4CastWriter.h"
#include "tools/receiver/ReceiverEmulator.h"
#include "tools/receiver/ReverseScreenSource.h"

namespace kelcast {

namespace {

// The part after the last slash: "docs/plan.pdf" gives "plan.pdf", and a path without a slash is
// kept whole.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Either pointer may be null, and only what is given is printed. The flush makes the line appear
// at once even when stdout is a pipe.
void PrintTransfer(const HttpFileServer::Upload* upload, const HttpFileServer::Download* download) {
  if (upload) {
    std::printf("upload %s: %llu bytes, MD5 %s (HTTP %d)%s%s\n", upload->fileName.c_str(),
                static_cast<unsigned long long>(upload->bytes), upload->contentMd5.c_str(),
                upload->status, upload->savedAs.empty() ? "" : ", kept as ",
                upload->savedAs.c_str());
  }
  if (download) {
    std::printf("download %s: %llu bytes (HTTP %d)\n", download->target.c_str(),
                static_cast<unsigned long long>(download->bytes), download->status);
  }
  std::fflush(stdout);
}

}  // namespace

int ReceiverCommand::Run(const Options& options) {
  // Declared before the emulator and so destroyed after it, because the emulator's sinks keep a
  // raw pointer to the writer.
  std::unique_ptr<Mp4CastWriter> mp4;
  if (!options.mp4.empty()) mp4 = std::make_unique<Mp4CastWriter>(options.mp4);
  ReceiverEmulator emulator;
  emulator.SetObserver([](const ReceiverEmulator::Message& m, bool incoming) {
    std::printf("%s %s\n", incoming ? "received" : "sent    ", MessageText::Describe(*m).c_str());
    std::fflush(stdout);
  });
  // The file exchange: uploads taken over HTTP, downloads and documents offered.
  FileExchangePeer files(emulator);
  if (!files.OpenHttpServer()) {
    std::fprintf(stderr, "kelcast receiver: cannot open its HTTP port\n");
    return 1;
  }
  files.AcceptUploadsOverHttp();
  files.Http()->SetUploadDirectory(options.uploads);
  files.Http()->SetObserver(PrintTransfer);
  std::list<SDK_FileTransport::FileAttr> offered;
  for (const std::string& path : options.offerFiles) {
    SDK_FileTransport::FileAttr attr;
    // Every file must be servable before the port opens; one that cannot be read ends the command,
    // so no offer goes out with a file left out.
    if (!files.ServeDownload(path, 1, &attr)) {
      std::fprintf(stderr, "kelcast receiver: cannot read %s\n", path.c_str());
      return 1;
    }
    offered.push_back(attr);
  }
  std::vector<DocumentOfferer::Document> documents;
  for (const std::string& path : options.offerDocuments) {
    std::ifstream in(path, std::ios::binary);
    DocumentOfferer::Document document;
    document.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that did not open has its fail bit set and is refused. An empty file leaves the
    // stream good and is offered with no content.
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "kelcast receiver: cannot read %s\n", path.c_str());
      return 1;
    }
    document.name = BaseName(path);
    documents.push_back(std::move(document));
  }
  DocumentOfferer offerer(emulator);
  // Both lists are captured by reference: they are complete by now and must stay unchanged while
  // the emulator runs. An empty download list sends no message, and documents go out one by one in
  // the order of the options.
  emulator.SetGreeter([&emulator, &offerer, &offered, &documents] {
    if (!offered.empty()) emulator.Send(FileExchangePeer::MakeDownloadOffer(offered));
    for (const auto& document : documents) offerer.Offer(document);
  });
  CastingPeer casting(emulator);
  // Set before Listen, so the size is known when the first host connects.
  casting.SetDisplay(options.width, options.height, options.framesPerSecond);
  if (!casting.Attach() || !emulator.Listen(options.port)) {
    std::fprintf(stderr, "kelcast receiver: cannot listen on port %u\n", options.port);
    return 1;
  }
  ReverseScreenSource reverseScreen;  // answers the reverse-screen request and casts its bars
  // From here on a failure costs only the feature concerned, and casting goes on without it.
  if (!reverseScreen.Attach(emulator)) std::fprintf(stderr, "kelcast receiver: no reverse screen\n");
  ByodDevice byod;  // its camera and microphone, for a PC's BYOD client
  if (!byod.Attach(emulator)) std::fprintf(stderr, "kelcast receiver: no camera or microphone\n");
  // Records what a viewer's mouse and keyboard send (kelcast view).
  if (!emulator.OpenRemoteControlPort())
    std::fprintf(stderr, "kelcast receiver: no remote-control port\n");
  if (mp4) {
    Mp4CastWriter* writer = mp4.get();
    emulator.Video()->SetUnitSink([writer](const VideoStreamReceiver::Unit& u, const uint8_t* d) {
      writer->AddVideoUnit(u.timeStamp, d, u.bytes, u.idr);
    });
    // The decoded picture itself is not used; the writer needs only its size, while the H.264
    // units are stored as received.
    emulator.Video()->SetPictureSink([writer](const VideoStreamReceiver::Frame& f, const AVFrame*) {
      writer->SetVideoSize(f.width, f.height);
    });
    emulator.Audio()->SetFrameSink([writer](const AudioStreamReceiver::Frame& f, const uint8_t* d) {
      writer->AddAudioFrame(f.timeStamp, d, f.length);
    });
  }
  std::printf("receiver emulator listening on 127.0.0.1:%u (video port %u, audio port %u, "
              "congestion control %u, touch %u, BYOD camera %u and microphone %u; Ctrl-C stops)\n",
              emulator.Port(), casting.VideoPort(), casting.AudioPort(), casting.CtcpPort(),
              casting.TouchPort(), byod.CameraPort(), byod.MicrophonePort());
  std::fflush(stdout);
  // SIGUSR1 resets the media connections, as a network that drops them would.
  const int64_t until = MediaClock::NowMs() + static_cast<int64_t>(options.seconds) * 1000;
  while (true) {
    // With a limit, each pass waits only for what remains: with 10 seconds, a media drop after 4
    // leaves a wait of 6000 ms. Without one (0 or less) the wait is a fresh 60 seconds each time,
    // so only a stop signal ends the loop.
    const int64_t left = options.seconds > 0 ? until - MediaClock::NowMs() : 60 * 1000;
    if (left <= 0) break;
    const SignalWait::Event event = SignalWait::WaitAny(static_cast<int>(left));
    if (event == SignalWait::Event::kDropMedia) {
      std::printf("dropping the media connections\n");
      std::fflush(stdout);
      emulator.DropMediaConnections();
      // Dropping the media does not end the run; the remaining time is worked out anew.
      continue;
    }
    if (event == SignalWait::Event::kStop) break;
  }
  // The parts attached to the emulator that send on their own stop first, then the emulator, and
  // after it the helpers its callbacks use.
  reverseScreen.Shutdown();
  byod.Shutdown();
  emulator.Shutdown();  // no offer is made after this
  offerer.Shutdown();
  casting.Shutdown();
  files.Http()->Shutdown();

  // Read after the shutdown, so the figures no longer change while they are printed.
  const auto video = emulator.Video()->GetTotals();
  const auto audio = emulator.Audio()->GetTotals();
  std::printf("video: %llu units (%llu bytes), %llu pictures decoded",
              static_cast<unsigned long long>(video.units),
              static_cast<unsigned long long>(video.unitBytes),
              static_cast<unsigned long long>(video.frames));
  // The size is left out when no picture was decoded.
  if (video.frames > 0) std::printf(" at %dx%d", video.lastWidth, video.lastHeight);
  // The division by channels times rate means that samples are counted over all channels: at 2
  // channels and 48000 Hz, 96000 samples would be 1.00 s.
  std::printf("\naudio: %llu AAC frames, %.2f s decoded\n",
              static_cast<unsigned long long>(audio.frames),
              static_cast<double>(audio.decodedSamples) /
                  (AudioStreamReceiver::kChannels * AudioStreamReceiver::kSampleRate));
  // Tested because opening this port may have failed above without ending the command.
  if (emulator.RemoteControl())
    std::printf("remote control: %zu datagrams received\n", emulator.RemoteControl()->Count());
  std::printf("BYOD: camera served %d times (%d pictures), microphone %d times\n",
              byod.CameraConnections(), byod.PicturesSent(), byod.MicrophoneConnections());
  // Finished only now, when no sink can add to the file any more; the path is printed only on
  // success.
  if (mp4 && mp4->Finish()) std::printf("MP4 (H.264 + AAC): %s\n", mp4->Path().c_str());
  return 0;
}

}  // namespace kelcast
