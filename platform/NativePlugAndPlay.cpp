#include "NativePlugAndPlay.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <vector>

namespace {

// SetupAPI's and the configuration manager's own declarations (setupapi.h, cfgmgr32.h), as the
// Win32 documentation gives them; the configuration manager's entries are setupapi.dll's too.
using HDEVINFO = void*;
struct SpDevinfoData {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
using CONFIGRET = DWORD;
using LOG_CONF = DWORD_PTR;
using RES_DES = DWORD_PTR;
using RESOURCEID = ULONG;

constexpr GUID kDevClassPorts = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr DWORD kDigcfPresent = 0x00000002;
constexpr DWORD kDicsFlagGlobal = 0x00000001;
constexpr DWORD kDiregDev = 0x00000001;
constexpr CONFIGRET kCrSuccess = 0;
constexpr ULONG kAllocLogConf = 2;
constexpr ULONG kBootLogConf = 3;
constexpr RESOURCEID kResTypeIo = 2;
// IO_DES: IOD_Count and IOD_Type (DWORDs), then IOD_Alloc_Base (a DWORDLONG).
constexpr size_t kIoDesAllocBase = 8;

using GetClassDevsW = HDEVINFO(WINAPI*)(const GUID*, const wchar_t*, HWND, DWORD);
using EnumDeviceInfo = BOOL(WINAPI*)(HDEVINFO, DWORD, SpDevinfoData*);
using OpenDevRegKey = HKEY(WINAPI*)(HDEVINFO, SpDevinfoData*, DWORD, DWORD, DWORD, REGSAM);
using DestroyDeviceInfoList = BOOL(WINAPI*)(HDEVINFO);
using GetFirstLogConf = CONFIGRET(WINAPI*)(LOG_CONF*, DWORD, ULONG);
using GetNextResDes = CONFIGRET(WINAPI*)(RES_DES*, DWORD_PTR, RESOURCEID, RESOURCEID*, ULONG);
using GetResDesDataSize = CONFIGRET(WINAPI*)(ULONG*, RES_DES, ULONG);
using GetResDesData = CONFIGRET(WINAPI*)(RES_DES, void*, ULONG, ULONG);
using FreeResDesHandle = CONFIGRET(WINAPI*)(RES_DES);
using FreeLogConfHandle = CONFIGRET(WINAPI*)(LOG_CONF);

template <typename Entry>
bool Look(HMODULE library, const char* name, Entry& entry) {
  entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return entry != nullptr;
}

struct Entries {
  GetClassDevsW getClassDevs;
  EnumDeviceInfo enumDeviceInfo;
  OpenDevRegKey openDevRegKey;
  DestroyDeviceInfoList destroyList;
  GetFirstLogConf firstLogConf;
  GetNextResDes nextResDes;
  GetResDesDataSize resDesDataSize;
  GetResDesData resDesData;
  FreeResDesHandle freeResDes;
  FreeLogConfHandle freeLogConf;

  bool Load(HMODULE setupApi, HMODULE configurationManager) {
    return Look(setupApi, "SetupDiGetClassDevsW", getClassDevs) &&
           Look(setupApi, "SetupDiEnumDeviceInfo", enumDeviceInfo) &&
           Look(setupApi, "SetupDiOpenDevRegKey", openDevRegKey) &&
           Look(setupApi, "SetupDiDestroyDeviceInfoList", destroyList) &&
           Look(configurationManager, "CM_Get_First_Log_Conf", firstLogConf) &&
           Look(configurationManager, "CM_Get_Next_Res_Des", nextResDes) &&
           Look(configurationManager, "CM_Get_Res_Des_Data_Size", resDesDataSize) &&
           Look(configurationManager, "CM_Get_Res_Des_Data", resDesData) &&
           Look(configurationManager, "CM_Free_Res_Des_Handle", freeResDes) &&
           Look(configurationManager, "CM_Free_Log_Conf_Handle", freeLogConf);
  }

  // The start of the device's first I/O range in this configuration; 0 when it has none.
  uint64_t FirstIoBase(DWORD device, ULONG which) const {
    LOG_CONF configuration = 0;
    if (firstLogConf(&configuration, device, which) != kCrSuccess) return 0;
    uint64_t base = 0;
    RES_DES descriptor = 0;
    if (nextResDes(&descriptor, configuration, kResTypeIo, nullptr, 0) == kCrSuccess) {
      ULONG size = 0;
      if (resDesDataSize(&size, descriptor, 0) == kCrSuccess && size >= kIoDesAllocBase + sizeof base) {
        std::vector<uint8_t> data(size);
        if (resDesData(descriptor, data.data(), size, 0) == kCrSuccess)
          std::memcpy(&base, data.data() + kIoDesAllocBase, sizeof base);
      }
      freeResDes(descriptor);
    }
    freeLogConf(configuration);
    return base;
  }
};

// The device's PortName, as UTF-8; empty when it has none.
std::string PortName(HKEY key) {
  wchar_t value[64] = {};
  DWORD type = 0;
  DWORD size = sizeof value - sizeof(wchar_t);
  if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  std::wstring name(value, size / sizeof(wchar_t));
  while (!name.empty() && name.back() == L'\0') name.pop_back();
  std::string text;
  for (wchar_t c : name) {
    if (c > 0x7F) return {};  // an LPTn name is ASCII
    text.push_back(char(c));
  }
  return text;
}

}  // namespace

std::vector<PlugAndPlayPort> NativePlugAndPlayPorts::Find() {
  std::vector<PlugAndPlayPort> found;
  HMODULE library = LoadLibraryA(library_.c_str());
  if (!library) return found;
  // setupapi.dll has long carried the configuration manager's entries; cfgmgr32.dll where it does not.
  HMODULE configurationManager =
      GetProcAddress(library, "CM_Get_First_Log_Conf") ? nullptr : LoadLibraryA("cfgmgr32.dll");
  Entries entries{};
  HDEVINFO devices = entries.Load(library, configurationManager ? configurationManager : library)
                         ? entries.getClassDevs(&kDevClassPorts, nullptr, nullptr, kDigcfPresent)
                         : INVALID_HANDLE_VALUE;
  if (devices != INVALID_HANDLE_VALUE) {
    SpDevinfoData device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; entries.enumDeviceInfo(devices, index, &device); ++index) {
      HKEY key = entries.openDevRegKey(devices, &device, kDicsFlagGlobal, 0, kDiregDev, KEY_QUERY_VALUE);
      if (key == INVALID_HANDLE_VALUE || !key) continue;
      const std::string name = PortName(key);
      RegCloseKey(key);
      if (!IsParallelPortName(name)) continue;
      uint64_t base = entries.FirstIoBase(device.DevInst, kAllocLogConf);
      if (base == 0) base = entries.FirstIoBase(device.DevInst, kBootLogConf);
      if (base != 0 && base <= 0xFFFF) found.push_back({name, uint16_t(base)});
    }
    entries.destroyList(devices);
  }
  if (configurationManager) static_cast<void>(FreeLibrary(configurationManager));
  static_cast<void>(FreeLibrary(library));
  return found;
}
