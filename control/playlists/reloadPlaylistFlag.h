#pragma once
// The process-wide request to reload the main playlist (SIGUSR1, the reload
// command); the playlist manager's next selection takes it.
// Threading: any thread.

void requestPlaylistReload() noexcept;
// Answers whether a reload was requested and clears the request.
bool takePlaylistReloadRequest() noexcept;
// Clears the request (start of every run of the main body).
void clearPlaylistReloadRequest() noexcept;
