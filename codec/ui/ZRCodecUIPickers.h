// The codec's dialogs that the analytics reach through hooks (so that analytics/ knows no Qt): installed at the
// codec's start, removed at its finish. Qt-free, for the codec's start order.
#pragma once

void RegisterCodecUIPickers();
void UnregisterCodecUIPickers();
