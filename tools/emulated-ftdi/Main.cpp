// Runs a command with one emulated FT232R attached (scripts/with-emulated-ftdi): a umockdev
// testbed with the chip's sysfs device and its /dev/bus/usb node, whose usbdevfs requests this
// process answers, as the kernel's drivers/usb/core/devio.c would, from the chip model (Ft232r.h).
// The command runs under umockdev's preload, so the real libusb and libftdi1 find and open the chip
// as any FT232R: nothing of ours is read by the command.
//
//   emulated-ftdi [--serial S] [--refused] [--unplug-after BYTES] [--kernel-driver |
//                 --kernel-driver-stuck] [--not-bitbang] [--stats FILE] [--chip 8515|4414]
//                 [--preload LIBS] CARD_FILE -- COMMAND [ARG...]
//
// The command's exit status, or the signal that ended it, is this process's. A signal sent to
// this process (not one the terminal sent to the whole group) is passed on to the command.
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CardFile.h"
#include "CardFileLock.h"
#include "Ft232r.h"

extern char** environ;

namespace {

using emulated_ftdi::Ft232r;

constexpr char kSysPath[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
constexpr char kInterface[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0";
constexpr char kNode[] = "/dev/bus/usb/001/002";
constexpr char kDriverLink[] = "../../../../../../bus/usb/drivers/ftdi_sio";
constexpr uint8_t kEndpointIn = 0x81;
constexpr uint8_t kEndpointOut = 0x02;

void Report(const std::string& text) { std::fprintf(stderr, "emulated-ftdi: %s\n", text.c_str()); }

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

struct Urb {
  UMockdevIoctlClient* client = nullptr;
  UMockdevIoctlData* urb = nullptr;  // the client's struct usbdevfs_urb
  UMockdevIoctlData* buffer = nullptr;
  size_t done = 0;  // OUT: bytes taken; IN: bytes filled, status bytes included
  usbdevfs_urb* Struct() const { return reinterpret_cast<usbdevfs_urb*>(urb->data); }
  size_t Length() const { return size_t(Struct()->buffer_length); }
};

struct ClientState {
  std::deque<Urb> completed;
  UMockdevIoctlClient* parkedReap = nullptr;  // a blocking REAPURB waiting for a completion
  UMockdevIoctlData* parkedArg = nullptr;
};

enum class Driver { kNone, kBound, kStuck };

class Device {
 public:
  Device(UMockdevTestbed* testbed, emulated_ftdi::Options options, Driver driver, std::string stats)
      : testbed_(testbed), chip_(std::move(options), realTime_, Report), driver_(driver), stats_(std::move(stats)) {
    if (driver_ != Driver::kNone) bound_ = true;
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    root_ = root;
    g_free(root);
  }

  bool Ioctl(UMockdevIoctlClient* client) {
    std::lock_guard<std::mutex> guard(mutex_);
    Handle(client);
    return true;
  }

  void Connected(UMockdevIoctlClient* client) {
    std::lock_guard<std::mutex> guard(mutex_);
    // umockdev does not say when a client goes: the next one to arrive clears what the ones
    // that have gone left standing, as the kernel's close would have.
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (umockdev_ioctl_client_get_connected(it->first)) {
        ++it;
        continue;
      }
      Drop(it->first);
      g_object_unref(it->first);
      it = clients_.erase(it);
    }
    clients_[static_cast<UMockdevIoctlClient*>(g_object_ref(client))];
  }

  // The command has ended: its claim goes, the card back into its file.
  void Finish() {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& [client, state] : clients_) Drop(client);
    WriteStats();
  }

 private:
  static void Complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
  }

  void Handle(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (gone_) {
      // A yanked adapter: what was in flight is reaped, then everything fails.
      if ((request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) && !clients_[client].completed.empty())
        return Reap(client, arg);
      return Complete(client, -1, ENODEV);
    }
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
        const uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                              USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        std::memcpy(d->data, &caps, sizeof caps);
        g_object_unref(d);
        return Complete(client, 0, 0);
      }
      case USBDEVFS_GET_SPEED:
        return Complete(client, 2, 0);  // USB_SPEED_FULL
      case USBDEVFS_CONNECTINFO: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_connectinfo), nullptr);
        usbdevfs_connectinfo info{2, 0};
        std::memcpy(d->data, &info, sizeof info);
        g_object_unref(d);
        return Complete(client, 0, 0);
      }
      case USBDEVFS_SETCONFIGURATION:
      case USBDEVFS_SETINTERFACE:
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESETEP:
      case USBDEVFS_RESET:
        return Complete(client, 0, 0);
      case USBDEVFS_CLAIMINTERFACE:
        return Complete(client, Claim(client, Interface(arg)), errno);
      case USBDEVFS_RELEASEINTERFACE: {
        const unsigned number = Interface(arg);
        if (number != 0) return Complete(client, -1, EINVAL);
        if (claimant_ != client) return Complete(client, -1, EINVAL);
        Release();
        return Complete(client, 0, 0);
      }
      case USBDEVFS_GETDRIVER: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
        auto* get = reinterpret_cast<usbdevfs_getdriver*>(d->data);
        int error = 0;
        if (get->interface != 0)
          error = EINVAL;
        else if (claimant_)
          std::snprintf(get->driver, sizeof get->driver, "usbfs");
        else if (bound_)
          std::snprintf(get->driver, sizeof get->driver, "ftdi_sio");
        else
          error = ENODATA;
        g_object_unref(d);
        return Complete(client, error ? -1 : 0, error);
      }
      case USBDEVFS_IOCTL: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
        const auto* command = reinterpret_cast<const usbdevfs_ioctl*>(d->data);
        int error = 0;
        if (command->ifno != 0)
          error = EINVAL;
        else if (unsigned(command->ioctl_code) == USBDEVFS_DISCONNECT)
          error = Detach();
        else if (unsigned(command->ioctl_code) == USBDEVFS_CONNECT)
          error = Attach();
        else
          error = ENOTTY;
        g_object_unref(d);
        return Complete(client, error ? -1 : 0, error);
      }
      case USBDEVFS_DISCONNECT_CLAIM: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_disconnect_claim), nullptr);
        const unsigned number = reinterpret_cast<const usbdevfs_disconnect_claim*>(d->data)->interface;
        g_object_unref(d);
        if (number != 0) return Complete(client, -1, EINVAL);
        if (bound_ && !claimant_) {
          const int error = Detach();
          if (error) return Complete(client, -1, error);
        }
        return Complete(client, Claim(client, number), errno);
      }
      case USBDEVFS_CONTROL: {
        // The synchronous control transfer (libusb sends its control transfers as URBs instead).
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), nullptr);
        if (!d) return Complete(client, -1, EFAULT);
        const auto* c = reinterpret_cast<const usbdevfs_ctrltransfer*>(d->data);
        const emulated_ftdi::Setup setup{c->bRequestType, c->bRequest, c->wValue, c->wIndex, c->wLength};
        std::vector<uint8_t> local(setup.length);
        UMockdevIoctlData* data = nullptr;
        if (setup.length > 0) {
          data = umockdev_ioctl_data_resolve(d, offsetof(usbdevfs_ctrltransfer, data), setup.length, nullptr);
          if (!data) {
            g_object_unref(d);
            return Complete(client, -1, EFAULT);
          }
        }
        const int n = chip_.Control(setup, data ? data->data : local.data());
        Complete(client, n < 0 ? -1 : ((setup.requestType & 0x80) ? n : setup.length), n < 0 ? EPIPE : 0);
        if (data) g_object_unref(data);
        g_object_unref(d);
        return;
      }
      case USBDEVFS_SUBMITURB:
        return Submit(client, arg);
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY:
        return Reap(client, arg, request == USBDEVFS_REAPURB);
      case USBDEVFS_DISCARDURB:
        return Discard(client, *reinterpret_cast<const gulong*>(arg->data));
      default:
        return Complete(client, -1, ENOTTY);
    }
  }

  static unsigned Interface(UMockdevIoctlData* arg) {
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
    unsigned number = 0;
    std::memcpy(&number, d->data, sizeof number);
    g_object_unref(d);
    return number;
  }

  long Claim(UMockdevIoctlClient* client, unsigned number) {
    errno = 0;
    if (number != 0) return errno = ENOENT, -1;
    if (claimant_ == client) return 0;
    if (claimant_ && !umockdev_ioctl_client_get_connected(claimant_)) Drop(claimant_);
    if (claimant_ || bound_) return errno = EBUSY, -1;
    try {
      chip_.StartSession();
    } catch (const std::exception& e) {
      Report(e.what());
      return errno = EIO, -1;
    }
    claimant_ = client;
    return 0;
  }

  void Release() {
    claimant_ = nullptr;
    chip_.EndSession();
    WriteStats();
  }

  int Detach() {
    if (claimant_ || !bound_) return ENODATA;
    // A driver that will not let go: as for an opener whose privileges were dropped.
    if (driver_ == Driver::kStuck) return EACCES;
    bound_ = false;
    const std::string link = root_ + kInterface + "/driver";
    ::unlink(link.c_str());
    return 0;
  }

  int Attach() {
    if (claimant_) return EBUSY;
    if (driver_ == Driver::kNone || bound_) return 0;
    bound_ = true;
    const std::string link = root_ + kInterface + "/driver";
    if (::symlink(kDriverLink, link.c_str()) != 0) Report("cannot link " + link + ": " + std::strerror(errno));
    return 0;
  }

  // A client gone, or the command ended: its transfers go, and its claim as the kernel's
  // close of the file would release it.
  void Drop(UMockdevIoctlClient* client) {
    auto forget = [](Urb& urb) {
      g_object_unref(urb.buffer);
      g_object_unref(urb.urb);
    };
    for (auto* queue : {&outQueue_, &inQueue_})
      for (auto it = queue->begin(); it != queue->end();) {
        if (it->client != client) {
          ++it;
          continue;
        }
        forget(*it);
        it = queue->erase(it);
      }
    auto found = clients_.find(client);
    if (found != clients_.end()) {
      for (auto& urb : found->second.completed) forget(urb);
      found->second.completed.clear();
      if (found->second.parkedArg) g_object_unref(found->second.parkedArg);
      found->second.parkedArg = nullptr;
      found->second.parkedReap = nullptr;
    }
    if (claimant_ == client) Release();
  }

  void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!urbData) return Complete(client, -1, EFAULT);
    auto* s = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                            size_t(std::max(s->buffer_length, 0)), nullptr);
    if (!buffer) {
      g_object_unref(urbData);
      return Complete(client, -1, EFAULT);
    }
    Urb urb{client, urbData, buffer, 0};
    auto refuse = [&](int error) {
      g_object_unref(buffer);
      g_object_unref(urbData);
      Complete(client, -1, error);
    };
    s->status = 0;
    s->actual_length = 0;
    if (s->type == USBDEVFS_URB_TYPE_CONTROL) {
      if (s->buffer_length < 8) return refuse(EINVAL);
      const uint8_t* p = buffer->data;
      const emulated_ftdi::Setup setup{p[0], p[1], uint16_t(p[2] | p[3] << 8), uint16_t(p[4] | p[5] << 8),
                                       uint16_t(p[6] | p[7] << 8)};
      if (size_t(setup.length) + 8 > size_t(s->buffer_length)) return refuse(EINVAL);
      const int n = chip_.Control(setup, buffer->data + 8);
      if (n < 0)
        s->status = -EPIPE;
      else
        s->actual_length = (setup.requestType & 0x80) ? n : setup.length;
      Complete(client, 0, 0);
      return Done(std::move(urb));
    }
    if (s->type != USBDEVFS_URB_TYPE_BULK || (s->endpoint != kEndpointIn && s->endpoint != kEndpointOut))
      return refuse(ENOENT);
    // usbfs claims the interface for a transfer on its endpoints when nobody has.
    if (claimant_ != client && Claim(client, 0) != 0) return refuse(errno);
    Complete(client, 0, 0);
    if (s->endpoint == kEndpointOut) {
      ++chip_.MutableStats().outTransfers;
      // Samples in a transfer the host has not reaped yet have not reached it.
      bool allRead = true;
      for (const Urb& in : inQueue_) allRead = allRead && in.done == 0;
      for (const Urb& done : clients_[client].completed) allRead = allRead && done.Struct()->endpoint != kEndpointIn;
      if (outQueue_.empty()) chip_.Arrive(allRead);
      outQueue_.push_back(std::move(urb));
    } else {
      ++chip_.MutableStats().inTransfers;
      inQueue_.push_back(std::move(urb));
    }
    Pump();
  }

  // Moves bytes through the chip until nothing more moves: the buffer from the host fills from
  // the OUT transfers, the pins clock, and full packets go into the IN transfers.
  void Pump() {
    for (;;) {
      bool moved = false;
      while (!outQueue_.empty()) {
        Urb& urb = outQueue_.front();
        const size_t taken = chip_.Take(urb.buffer->data + urb.done, urb.Length() - urb.done);
        urb.done += taken;
        moved = moved || taken > 0;
        if (urb.done < urb.Length()) break;
        urb.Struct()->actual_length = int(urb.done);
        Urb finished = outQueue_.front();
        outQueue_.pop_front();
        Done(std::move(finished));
        moved = true;
        if (!outQueue_.empty()) chip_.Arrive(false);
      }
      moved = chip_.Run() || moved;
      if (chip_.Unplugged()) return Unplug();
      while (!inQueue_.empty() && chip_.Available() >= Ft232r::kPayload &&
             inQueue_.front().Length() - inQueue_.front().done >= Ft232r::kPacket) {
        Urb& urb = inQueue_.front();
        Packet(urb, Ft232r::kPayload);
        moved = true;
        if (urb.Length() - urb.done < Ft232r::kPacket) FinishIn();
      }
      if (!moved) break;
    }
  }

  void Packet(Urb& urb, size_t samples) {
    uint8_t* at = urb.buffer->data + urb.done;
    std::memcpy(at, Ft232r::kStatus.data(), 2);
    urb.done += 2 + chip_.Give(at + 2, samples);
  }

  void FinishIn() {
    Urb urb = inQueue_.front();
    inQueue_.pop_front();
    urb.Struct()->actual_length = int(urb.done);
    Done(std::move(urb));
  }

  void Done(Urb urb) {
    ClientState& state = clients_[urb.client];
    state.completed.push_back(std::move(urb));
    if (state.parkedReap) {
      UMockdevIoctlClient* client = state.parkedReap;
      UMockdevIoctlData* arg = state.parkedArg;
      state.parkedReap = nullptr;
      state.parkedArg = nullptr;
      Reap(client, arg);
      g_object_unref(arg);
    }
  }

  void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool wait = false) {
    ClientState& state = clients_[client];
    if (state.completed.empty() && !gone_ && !inQueue_.empty() && inQueue_.front().client == client &&
        outQueue_.empty() && chip_.Idle()) {
      // The host waits and the chip has nothing more to clock: the latency timer runs out and
      // a short packet leaves with what there is (only the status bytes when nothing).
      Urb& urb = inQueue_.front();
      const size_t room = urb.Length() - urb.done;
      if (room >= 2) Packet(urb, std::min(room - 2, Ft232r::kPayload));
      FinishIn();
    }
    if (state.completed.empty()) {
      if (gone_) return Complete(client, -1, ENODEV);
      if (!wait) return Complete(client, -1, EAGAIN);
      state.parkedReap = client;
      state.parkedArg = static_cast<UMockdevIoctlData*>(g_object_ref(arg));
      return;
    }
    Urb urb = state.completed.front();
    state.completed.pop_front();
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    umockdev_ioctl_data_set_ptr(pointer, 0, urb.urb);
    Complete(client, 0, 0);
    g_object_unref(pointer);
    g_object_unref(urb.buffer);
    g_object_unref(urb.urb);
  }

  void Discard(UMockdevIoctlClient* client, gulong address) {
    for (auto* queue : {&outQueue_, &inQueue_})
      for (auto it = queue->begin(); it != queue->end(); ++it) {
        if (it->client != client || it->urb->client_addr != address) continue;
        Urb urb = *it;
        queue->erase(it);
        urb.Struct()->status = -ENOENT;
        urb.Struct()->actual_length = int(urb.done);
        Complete(client, 0, 0);
        Done(std::move(urb));
        return;
      }
    Complete(client, -1, EINVAL);
  }

  // The adapter is pulled out: the transfers in flight end as the kernel ends them, the device
  // leaves sysfs and /dev, and every later request fails with ENODEV.
  void Unplug() {
    gone_ = true;
    for (auto* queue : {&outQueue_, &inQueue_}) {
      while (!queue->empty()) {
        Urb urb = queue->front();
        queue->pop_front();
        urb.Struct()->status = -ENODEV;
        urb.Struct()->actual_length = int(urb.done);
        Done(std::move(urb));
      }
    }
    claimant_ = nullptr;
    chip_.EndSession();
    WriteStats();
    // No uevent: umockdev sends those only from a process under its preload. A program that
    // lists the devices again finds none; one that opens the node, that it has gone.
    umockdev_testbed_remove_device(testbed_, kSysPath);
  }

  void WriteStats() {
    if (stats_.empty()) return;
    const auto& s = chip_.GetStats();
    std::ofstream out(stats_, std::ios::trunc);
    out.precision(9);
    out << "out_transfers " << s.outTransfers << "\n"
        << "in_transfers " << s.inTransfers << "\n"
        << "control_transfers " << s.controlTransfers << "\n"
        << "out_bytes " << s.outBytes << "\n"
        << "in_bytes " << s.inBytes << "\n"
        << "clocked_bytes " << s.clockedBytes << "\n"
        << "round_trips " << s.roundTrips << "\n"
        << "modeled_seconds " << s.ModeledSeconds() << "\n"
        << "waited_seconds " << double(s.waitedMicros) / 1e6 << "\n";
  }

  std::mutex mutex_;
  UMockdevTestbed* testbed_;
  std::string root_;
  SteadyClock realTime_;
  Ft232r chip_;
  Driver driver_;
  std::string stats_;
  bool bound_ = false;
  bool gone_ = false;
  UMockdevIoctlClient* claimant_ = nullptr;
  std::map<UMockdevIoctlClient*, ClientState> clients_;
  std::deque<Urb> outQueue_;
  std::deque<Urb> inQueue_;
};

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer device) {
  return static_cast<Device*>(device)->Ioctl(client);
}

void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer device) {
  static_cast<Device*>(device)->Connected(client);
}

std::string Record(const emulated_ftdi::Options& options, Driver driver) {
  const std::string descriptors = Ft232r::DeviceDescriptor() + Ft232r::ConfigDescriptor();
  std::string r;
  r += std::string("P: ") + (kSysPath + 4) + "\n";
  r += std::string("N: ") + (kNode + 5) + "\n";
  r += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
  r += std::string("E: DEVNAME=") + kNode + "\n";
  r += "E: BUSNUM=001\nE: DEVNUM=002\nE: MAJOR=189\nE: MINOR=1\nE: PRODUCT=403/6001/600\nE: TYPE=0/0/0\n";
  r += "E: ID_VENDOR=FTDI\nE: ID_VENDOR_ID=0403\nE: ID_MODEL=FT232R_USB_UART\nE: ID_MODEL_ID=6001\n";
  r += "E: ID_SERIAL_SHORT=" + options.serial + "\n";
  r += "A: idVendor=0403\\n\nA: idProduct=6001\\n\nA: bcdDevice=0600\\n\n";
  r += "A: manufacturer=FTDI\\n\nA: product=FT232R USB UART\\n\n";
  r += "A: serial=" + options.serial + "\\n\n";
  r += "A: busnum=1\\n\nA: devnum=2\\n\nA: speed=12\\n\nA: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\n";
  r += "A: bNumInterfaces= 1\\n\nA: bMaxPacketSize0=8\\n\nA: bDeviceClass=00\\n\nA: version= 2.00\\n\n";
  r += "A: dev=189:1\\n\n";
  r += "H: descriptors=" + Hex(descriptors) + "\n";
  r += "\n";
  r += std::string("P: ") + (kInterface + 4) + "\n";
  r += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: INTERFACE=255/255/255\nE: PRODUCT=403/6001/600\n";
  if (driver != Driver::kNone) r += "E: DRIVER=ftdi_sio\n";
  r += "A: bInterfaceNumber=00\\n\nA: bAlternateSetting= 0\\n\nA: bNumEndpoints=02\\n\n";
  r += "A: bInterfaceClass=ff\\n\nA: bInterfaceSubClass=ff\\n\nA: bInterfaceProtocol=ff\\n\nA: interface=FT232R USB "
       "UART\\n\n";
  if (driver != Driver::kNone) r += std::string("L: driver=") + kDriverLink + "\n";
  return r;
}

int Usage() {
  std::fprintf(stderr,
               "usage: emulated-ftdi [--serial S] [--refused] [--unplug-after BYTES] [--kernel-driver | "
               "--kernel-driver-stuck] [--not-bitbang] [--stats FILE] [--chip 8515|4414] [--preload LIBS] "
               "CARD_FILE -- COMMAND [ARG...]\n");
  return 2;
}

pid_t child = -1;

void Forward(int signal, siginfo_t* info, void*) {
  // The terminal's signals reach the whole group, the command too.
  if (info->si_code == SI_KERNEL) return;
  if (child > 0) ::kill(child, signal);
}

std::string Directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  emulated_ftdi::Options options;
  Driver driver = Driver::kNone;
  bool refused = false;
  std::string stats, preload;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--serial" && value(v))
      options.serial = v;
    else if (a == "--refused")
      refused = true;
    else if (a == "--unplug-after" && value(v)) {
      char* end = nullptr;
      options.unplugAfter = std::strtoull(v.c_str(), &end, 10);
      if (v.empty() || *end) return Usage();
    } else if (a == "--kernel-driver")
      driver = Driver::kBound;
    else if (a == "--kernel-driver-stuck")
      driver = Driver::kStuck;
    else if (a == "--not-bitbang")
      options.notBitbang = true;
    else if (a == "--stats" && value(v))
      stats = v;
    else if (a == "--preload" && value(v))
      preload = v;
    else if (a == "--chip" && value(v)) {
      if (v == "8515")
        options.newCardChip = sim::Chip::kAt90s8515;
      else if (v == "4414")
        options.newCardChip = sim::Chip::kAt90s4414;
      else
        return Usage();
    } else if (!a.empty() && a[0] == '-')
      return Usage();
    else
      break;
  }
  if (i + 2 >= argc || std::strcmp(argv[i + 1], "--") != 0) return Usage();
  options.cardFile = argv[i];
  char** command = argv + i + 2;
  if (options.cardFile[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) options.cardFile = std::string(cwd) + "/" + options.cardFile;
  }
  if (!stats.empty() && stats[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) stats = std::string(cwd) + "/" + stats;
  }
  try {
    // A card file that cannot be used stops the run before the command starts.
    sim::CheckCardFileWritable(options.cardFile);
    struct stat info {};
    if (::stat(options.cardFile.c_str(), &info) == 0 && info.st_size > 0)
      static_cast<void>(sim::ReadCardFile(options.cardFile));
  } catch (const std::exception& e) {
    Report(e.what());
    return 2;
  }

  UMockdevTestbed* testbed = umockdev_testbed_new();
  gchar* rootDir = umockdev_testbed_get_root_dir(testbed);
  const std::string root = rootDir;
  g_free(rootDir);
  auto* device = new Device(testbed, options, driver, stats);
  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(OnIoctl), device);
  g_signal_connect(handler, "client-connected", G_CALLBACK(OnConnected), device);
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed, kNode, handler, &error)) {
    Report(std::string("cannot attach the device: ") + (error ? error->message : "?"));
    return 2;
  }
  if (driver != Driver::kNone) g_mkdir_with_parents((root + "/sys/bus/usb/drivers/ftdi_sio").c_str(), 0755);
  if (!umockdev_testbed_add_from_string(testbed, Record(options, driver).c_str(), &error)) {
    Report(std::string("cannot add the device: ") + (error ? error->message : "?"));
    return 2;
  }

  // The command's environment: umockdev's preload (and, refused, the library that refuses the
  // node) in front of what it had.
  std::string libraries = preload;
  if (refused) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) self[n] = '\0';
    const std::string shim = Directory(n > 0 ? self : argv[0]) + "/libemulated-ftdi-refuse.so";
    libraries += (libraries.empty() ? "" : ":") + shim;
  }
  libraries += std::string(libraries.empty() ? "" : ":") + "libumockdev-preload.so.0";
  if (const char* before = std::getenv("LD_PRELOAD"); before && *before) libraries += std::string(":") + before;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "EMULATED_FTDI_REFUSE=", 21) != 0)
      env.emplace_back(*e);
  env.push_back("LD_PRELOAD=" + libraries);
  if (refused) env.push_back(std::string("EMULATED_FTDI_REFUSE=") + kNode);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Signals: those sent to this process go on to the command; its own dispositions are the
  // ones this process was started with.
  const int forwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};
  sigset_t defaults;
  sigemptyset(&defaults);
  struct sigaction forward {};
  forward.sa_sigaction = Forward;
  forward.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&forward.sa_mask);
  for (int s : forwarded) {
    struct sigaction before {};
    sigaction(s, nullptr, &before);
    if (before.sa_handler != SIG_IGN) sigaddset(&defaults, s);
    sigaction(s, &forward, nullptr);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, command[0], nullptr, &attributes, command, envp.data());
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    Report(std::string(command[0]) + ": " + std::strerror(spawned));
    device->Finish();
    g_object_unref(testbed);
    return 127;
  }
  child = pid;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  child = -1;
  device->Finish();
  umockdev_testbed_detach_ioctl(testbed, kNode, nullptr);
  g_object_unref(testbed);

  // _exit: what glib and umockdev keep until the end is not this run's to report as leaks.
  std::fflush(nullptr);
  if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int s = WTERMSIG(status);
    struct sigaction original {};
    original.sa_handler = SIG_DFL;
    sigaction(s, &original, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, s);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(s);
    _exit(128 + s);
  }
  _exit(1);
}
