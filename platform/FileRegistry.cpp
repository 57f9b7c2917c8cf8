#include "FileRegistry.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace {

struct RootName {
  RegRoot root;
  const char* name;
};
constexpr RootName kRoots[] = {
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"}, {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"}, {HKEY_DYN_DATA, "HKEY_DYN_DATA"}};

QString Text(const std::string& bytes) { return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())); }
std::string Bytes(const QString& text) { return text.toUtf8().toStdString(); }

// Text values are kept readable when they are plain text with their terminating zero; anything
// else (a missing or inner zero, bytes that are not UTF-8) is kept as hex digits.
bool Readable(const MemoryRegistry::Value& value) {
  if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) return false;
  const std::vector<uint8_t>& data = value.data;
  if (data.empty() || data.back() != 0) return false;
  const QByteArray bytes(reinterpret_cast<const char*>(data.data()), qsizetype(data.size() - 1));
  return !bytes.contains('\0') && QString::fromUtf8(bytes).toUtf8() == bytes;
}

QJsonObject Save(const MemoryRegistry::Node& node) {
  QJsonObject out;
  if (!node.name.empty()) out["name"] = Text(node.name);
  QJsonArray values;
  for (const MemoryRegistry::Value& value : node.values) {
    QJsonObject v{{"name", Text(value.name)}, {"type", qint64(value.type)}};
    const QByteArray data(reinterpret_cast<const char*>(value.data.data()), qsizetype(value.data.size()));
    if (Readable(value))
      v["text"] = QString::fromUtf8(data.chopped(1));
    else
      v["hex"] = QString::fromLatin1(data.toHex());
    values.append(v);
  }
  if (!values.isEmpty()) out["values"] = values;
  QJsonArray keys;
  for (const auto& subkey : node.subkeys) keys.append(Save(*subkey));
  if (!keys.isEmpty()) out["keys"] = keys;
  return out;
}

bool IsHex(const QString& text) {
  if (text.size() % 2 != 0) return false;
  for (QChar c : text)
    if (!isxdigit(c.unicode() < 128 ? c.unicode() : 0)) return false;
  return true;
}

// Fills the node from what Save wrote; false, with the reason, at the first thing Save would not write.
bool Load(const QJsonObject& in, MemoryRegistry::Node& node, QString& why) {
  const QString where = node.name.empty() ? QString("the root key") : "key \"" + Text(node.name) + "\"";
  for (const char* list : {"values", "keys"}) {
    if (in.contains(list) && !in[list].isArray()) {
      why = QString("the %1 of %2 are not a list").arg(list, where);
      return false;
    }
  }
  for (const QJsonValue& entry : in["values"].toArray()) {
    const QJsonObject v = entry.toObject();
    const double type = v["type"].toDouble(-1);
    const bool text = v["text"].isString();
    if (!entry.isObject() || !v["name"].isString() || !v["type"].isDouble() || type < 0 || type > 0xFFFFFFFF ||
        type != double(uint32_t(type)) || text == v["hex"].isString() || (!text && !IsHex(v["hex"].toString()))) {
      why = "a value of " + where + " is damaged";
      return false;
    }
    MemoryRegistry::Value value;
    value.name = Bytes(v["name"].toString());
    value.type = uint32_t(type);
    const QByteArray data = text ? v["text"].toString().toUtf8().append('\0')
                                 : QByteArray::fromHex(v["hex"].toString().toLatin1());
    value.data.assign(data.begin(), data.end());
    if (!node.FindValue(value.name)) node.values.push_back(std::move(value));
  }
  for (const QJsonValue& entry : in["keys"].toArray()) {
    const QJsonObject k = entry.toObject();
    if (!entry.isObject() || !k["name"].isString() || k["name"].toString().isEmpty()) {
      why = "a subkey of " + where + " has no name";
      return false;
    }
    const std::string name = Bytes(k["name"].toString());
    MemoryRegistry::Node* subkey = node.Subkey(name);
    if (!subkey) {
      node.subkeys.push_back(std::make_unique<MemoryRegistry::Node>());
      subkey = node.subkeys.back().get();
      subkey->name = name;
    }
    if (!Load(k, *subkey, why)) return false;
  }
  return true;
}

std::string Quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

}  // namespace

FileRegistry::FileRegistry(std::filesystem::path file) : file_(std::move(file)) {
  if (const std::string reason = Load(); !reason.empty()) {
    // Nothing of a damaged file is used: what was read before the damage goes too.
    for (const RootName& root : kRoots) Root(root.root) = Node{};
    PutAside(reason);
  }
}

std::filesystem::path FileRegistry::DefaultPath() {
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    config = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    config = std::filesystem::path(home) / ".config";
  else
    config = ".config";
  return config / "tamrick" / "registry.json";
}

std::string FileRegistry::Load() {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file_, error);
  if (status.type() == std::filesystem::file_type::not_found) return {};
  if (error) return error.message();
  QFile file(QString::fromStdString(file_.string()));
  if (!file.open(QIODevice::ReadOnly)) return file.errorString().toStdString();
  const QByteArray json = file.readAll();
  if (file.error() != QFileDevice::NoError) return file.errorString().toStdString();
  QJsonParseError parse{};
  const QJsonDocument document = QJsonDocument::fromJson(json, &parse);
  if (parse.error != QJsonParseError::NoError)
    return QString("not JSON (%1 at byte %2)").arg(parse.errorString()).arg(parse.offset).toStdString();
  if (!document.isObject()) return "not a JSON object";
  const QJsonObject roots = document.object();
  QString why;
  for (const RootName& root : kRoots) {
    if (!roots.contains(root.name)) continue;
    if (!roots[root.name].isObject()) return std::string(root.name) + " is not a JSON object";
    if (!::Load(roots[root.name].toObject(), Root(root.root), why)) return std::string(root.name) + ": " + why.toStdString();
  }
  return {};
}

void FileRegistry::PutAside(const std::string& reason) {
  const std::string stamp =
      QDateTime::currentDateTimeUtc().toString("yyyyMMdd'T'HHmmss'Z'").toStdString();
  std::filesystem::path aside = file_.string() + ".corrupt-" + stamp;
  std::error_code error;
  for (int n = 2; std::filesystem::symlink_status(aside, error).type() != std::filesystem::file_type::not_found; ++n)
    aside = file_.string() + ".corrupt-" + stamp + "-" + std::to_string(n);
  std::filesystem::rename(file_, aside, error);
  if (!error) {
    openProblem_ = "The settings file " + Quoted(file_) + " cannot be used: " + reason + ".\nIt was moved to " +
                   Quoted(aside) + "; the settings start empty.";
    return;
  }
  keepFile_ = true;
  openProblem_ = "The settings file " + Quoted(file_) + " cannot be used: " + reason +
                 ".\nIt could not be moved aside (" + error.message() +
                 "), so it is left as it is and no setting is saved.";
}

std::string FileRegistry::TakeOpenProblem() { return std::exchange(openProblem_, std::string()); }

bool FileRegistry::Fail(const std::string& reason) {
  changeFailure_ = "Cannot save " + Quoted(file_) + ": " + reason;
  return false;
}

bool FileRegistry::Commit() {
  changeFailure_.clear();
  if (keepFile_) return Fail("the damaged file found there at start-up is kept as it is");
  QJsonObject roots;
  for (const RootName& root : kRoots) {
    const auto it = Roots().find(root.root);
    if (it != Roots().end()) roots[root.name] = Save(it->second);
  }
  if (const std::filesystem::path folder = file_.parent_path(); !folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return Fail(Quoted(folder) + " is no folder that can be made: " + error.message());
  }
  // Written whole to a new file that then takes the old one's place: a failed save leaves the
  // last good file.
  QSaveFile file(QString::fromStdString(file_.string()));
  if (!file.open(QIODevice::WriteOnly)) return Fail(file.errorString().toStdString());
  const QByteArray json = QJsonDocument(roots).toJson(QJsonDocument::Indented);
  if (file.write(json) != json.size()) {
    const std::string reason = file.errorString().toStdString();
    file.cancelWriting();
    return Fail(reason);
  }
  if (!file.commit()) return Fail(file.errorString().toStdString());
  return true;
}
