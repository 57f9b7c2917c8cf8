#pragma once
#include "CardHost.h"

// A progress bar as the engine counts it, from 0: the value and maximum the front-end's bar holds,
// kept by the same rules (a value outside the range is ignored unless the range is empty; a new
// range that leaves the value outside it resets the bar to "no progress", -1, silently), so that
// "one step on" reads the same on every front-end. Changes go to the host as they happen.
class ProgressBar {
 public:
  ProgressBar(CardHost& host, Bar bar) : host_(host), bar_(bar) {}

  int Value() const { return value_; }
  int Maximum() const { return maximum_; }

  void SetMaximum(int maximum) {
    if (maximum < 0) maximum = 0;
    if (maximum == maximum_) return;
    maximum_ = maximum;
    if (value_ < -1 || value_ > maximum_) value_ = -1;
    host_.BarRange(bar_, maximum_);
  }
  void SetValue(int value) {
    if (value == value_ || ((value > maximum_ || value < 0) && maximum_ != 0)) return;
    value_ = value;
    host_.Progress(bar_, value_, maximum_);
  }
  void Show(bool shown) { host_.ShowBar(bar_, shown); }

 private:
  CardHost& host_;
  Bar bar_;
  int value_ = 0;
  int maximum_ = 100;
};
