# Sourced: puts the Node.js that scripts/setup.sh installed into .tools/node
# (where the system's is too old for the UI build) first on the PATH.
gavelry_node_bin="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools/node/node_modules/.bin"
if [ -x "$gavelry_node_bin/node" ]; then
  case ":$PATH:" in
    *":$gavelry_node_bin:"*) ;;
    *) export PATH="$gavelry_node_bin:$PATH" ;;
  esac
fi
unset gavelry_node_bin
