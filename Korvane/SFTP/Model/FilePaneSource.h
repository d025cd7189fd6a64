#pragma once

// Which pane a set of items comes from.
enum class FilePaneSource { local, remote };
