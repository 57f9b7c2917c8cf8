#pragma once

// What a modal dialog closed with, as its standard buttons set it. Zero is QDialog's Rejected,
// which nothing of ours returns: a dialog's close box and Escape give mrCancel.
enum ModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAll = 8,
};
