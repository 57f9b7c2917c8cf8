// A stand-in for setupapi.dll's few entries that Plug and Play's port discovery calls, over a
// device list of the Ports class read from TAMRICK_STAND_IN_PLUG_AND_PLAY at each
// SetupDiGetClassDevsW: comma-separated NAME=HEX (the allocated configuration's I/O range starts
// there), NAME=boot:HEX (only a boot configuration has one) or NAME= (no I/O range), e.g.
// "COM1=3F8,LPT3=D010". Wine has no parallel ports; under the name setupapi.dll beside a program,
// with wine told to take the native library, this one is the machine's Plug and Play.
// StandInPlugAndPlayHandles counts the handles given out and not yet freed.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Device {
  std::wstring name;
  ULONGLONG allocated = 0;
  ULONGLONG boot = 0;
};

struct DeviceList {
  std::vector<Device> devices;
};

struct DevinfoData {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};

struct IoDes {
  DWORD IOD_Count;
  DWORD IOD_Type;
  DWORDLONG IOD_Alloc_Base;
  DWORDLONG IOD_Alloc_End;
  DWORD IOD_DesFlags;
};

constexpr GUID kPorts = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr DWORD kCrSuccess = 0, kCrInvalidFlag = 0x0B, kCrNoMoreLogConf = 0x0E, kCrNoMoreResDes = 0x0F,
                kCrInvalidPointer = 0x03, kCrBufferSmall = 0x1A;
constexpr ULONG kAllocLogConf = 2, kBootLogConf = 3, kResTypeIo = 2;
constexpr DWORD kFirstDevInst = 100;

// Every device ever listed, by DevInst - kFirstDevInst: a configuration handle outlives its list.
std::vector<Device> known;
long handles = 0;

std::vector<Device> Scripted() {
  char text[4096] = {};
  const DWORD length = GetEnvironmentVariableA("TAMRICK_STAND_IN_PLUG_AND_PLAY", text, sizeof text);
  std::vector<Device> devices;
  if (length == 0 || length >= sizeof text) return devices;
  std::string rest(text, length);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string entry = rest.substr(0, comma);
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    Device device;
    device.name.assign(entry.begin(), entry.begin() + long(equals));
    std::string value = entry.substr(equals + 1);
    const bool boot = value.rfind("boot:", 0) == 0;
    if (boot) value = value.substr(5);
    const ULONGLONG base = value.empty() ? 0 : std::strtoull(value.c_str(), nullptr, 16);
    (boot ? device.boot : device.allocated) = base;
    devices.push_back(device);
  }
  return devices;
}

// A configuration's handle: its device and kind; its I/O descriptor's: the same with bit 0 set.
const Device* DeviceOf(DWORD_PTR handle, ULONG* kind) {
  const size_t index = size_t(handle >> 8);
  if (index >= known.size()) return nullptr;
  *kind = ULONG((handle >> 1) & 0x7F);
  return &known[index];
}

}  // namespace

extern "C" {

__declspec(dllexport) void* WINAPI SetupDiGetClassDevsW(const GUID* guid, const wchar_t*, HWND, DWORD) {
  auto* list = new DeviceList;
  ++handles;
  if (guid && *guid == kPorts) list->devices = Scripted();
  return list;
}

__declspec(dllexport) BOOL WINAPI SetupDiEnumDeviceInfo(void* handle, DWORD index, DevinfoData* data) {
  auto* list = static_cast<DeviceList*>(handle);
  if (!data || data->cbSize != sizeof(DevinfoData)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (index >= list->devices.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  known.push_back(list->devices[index]);
  data->ClassGuid = kPorts;
  data->DevInst = DWORD(kFirstDevInst + known.size() - 1);
  return TRUE;
}

// The device's hardware key: a volatile key of the user's with its PortName.
__declspec(dllexport) HKEY WINAPI
    SetupDiOpenDevRegKey(void*, DevinfoData* data, DWORD scope, DWORD, DWORD keyType, REGSAM access) {
  const size_t index = data ? size_t(data->DevInst - kFirstDevInst) : known.size();
  if (index >= known.size() || scope != 1 /* DICS_FLAG_GLOBAL */ || keyType != 1 /* DIREG_DEV */) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HKEY(INVALID_HANDLE_VALUE);
  }
  const std::wstring path = L"Software\\Tamrick stand-in\\Plug and Play\\" + std::to_wstring(index);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return HKEY(INVALID_HANDLE_VALUE);
  const std::wstring& name = known[index].name;
  RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                 DWORD((name.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, access, &key) != ERROR_SUCCESS)
    return HKEY(INVALID_HANDLE_VALUE);
  return key;
}

__declspec(dllexport) BOOL WINAPI SetupDiDestroyDeviceInfoList(void* handle) {
  delete static_cast<DeviceList*>(handle);
  --handles;
  return TRUE;
}

__declspec(dllexport) DWORD WINAPI CM_Get_First_Log_Conf(DWORD_PTR* configuration, DWORD device, ULONG kind) {
  if (!configuration) return kCrInvalidPointer;
  if (kind != kAllocLogConf && kind != kBootLogConf) return kCrInvalidFlag;
  const size_t index = size_t(device - kFirstDevInst);
  if (index >= known.size() || (kind == kAllocLogConf ? known[index].allocated : known[index].boot) == 0)
    return kCrNoMoreLogConf;
  *configuration = DWORD_PTR(index << 8 | kind << 1);
  ++handles;
  return kCrSuccess;
}

__declspec(dllexport) DWORD WINAPI
    CM_Get_Next_Res_Des(DWORD_PTR* descriptor, DWORD_PTR current, ULONG type, ULONG* typeFound, ULONG) {
  if (!descriptor) return kCrInvalidPointer;
  if ((current & 1) || type != kResTypeIo) return kCrNoMoreResDes;  // one I/O range, and it is the first
  *descriptor = current | 1;
  if (typeFound) *typeFound = kResTypeIo;
  ++handles;
  return kCrSuccess;
}

__declspec(dllexport) DWORD WINAPI CM_Get_Res_Des_Data_Size(ULONG* size, DWORD_PTR, ULONG) {
  if (!size) return kCrInvalidPointer;
  *size = sizeof(IoDes);
  return kCrSuccess;
}

__declspec(dllexport) DWORD WINAPI CM_Get_Res_Des_Data(DWORD_PTR descriptor, void* buffer, ULONG size, ULONG) {
  ULONG kind = 0;
  const Device* device = DeviceOf(descriptor, &kind);
  if (!device || !buffer) return kCrInvalidPointer;
  if (size < sizeof(IoDes)) return kCrBufferSmall;
  const ULONGLONG base = kind == kAllocLogConf ? device->allocated : device->boot;
  *static_cast<IoDes*>(buffer) = IoDes{0, 1 /* IOType_Range */, base, base + 7, 1 /* fIOD_IO */};
  return kCrSuccess;
}

__declspec(dllexport) DWORD WINAPI CM_Free_Res_Des_Handle(DWORD_PTR) {
  --handles;
  return kCrSuccess;
}

__declspec(dllexport) DWORD WINAPI CM_Free_Log_Conf_Handle(DWORD_PTR) {
  --handles;
  return kCrSuccess;
}

__declspec(dllexport) long StandInPlugAndPlayHandles() { return handles; }

}  // extern "C"
