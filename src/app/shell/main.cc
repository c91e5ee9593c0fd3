// MarrowQuill: the desktop program.
#include "app/shell/desktop_app.h"

int main() { return mq::app::RunDesktop(); }
