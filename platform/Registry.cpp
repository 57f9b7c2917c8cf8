#include "Registry.h"

namespace {

std::string Bytes(const QString& text) { return text.toLocal8Bit().toStdString(); }

}  // namespace

bool TRegistry::OpenKey(const QString& key, bool canCreate) { return access_.OpenKey(Bytes(key), canCreate); }

bool TRegistry::OpenKeyReadOnly(const QString& key) { return access_.OpenKeyReadOnly(Bytes(key)); }

QStringList TRegistry::GetKeyNames() const {
  QStringList names;
  for (const std::string& name : access_.GetKeyNames()) names.append(QString::fromLocal8Bit(name));
  return names;
}

bool TRegistry::KeyExists(const QString& key) const { return access_.KeyExists(Bytes(key)); }

bool TRegistry::ValueExists(const QString& name) const { return access_.ValueExists(Bytes(name)); }

uint32_t TRegistry::GetDataType(const QString& name) const { return access_.GetDataType(Bytes(name)); }

int TRegistry::GetDataSize(const QString& name) const { return access_.GetDataSize(Bytes(name)); }

QString TRegistry::ReadString(const QString& name) const {
  return QString::fromLocal8Bit(access_.ReadString(Bytes(name)));
}

int TRegistry::ReadBinaryData(const QString& name, void* buffer, int bufSize) const {
  return access_.ReadBinaryData(Bytes(name), buffer, bufSize);
}

void TRegistry::WriteString(const QString& name, const QString& value) {
  access_.WriteString(Bytes(name), Bytes(value));
}
