# bash completion for tamrick-cli: subcommands, options (read from the program's own --help, so
# they follow it), ports from `tamrick-cli ports`, file names for the files options take.
_tamrick_cli() {
  local cur prev words cword split
  _init_completion -s || return

  # The simulated card, when the line asks for it, is also what `ports` should look at.
  local program=${words[0]} sub="" sim=() i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --port | --sim-chip | --chip | --trace | --log) ((i++)) ;;  # the value is not the subcommand
      --sim | --sim=*) sim=("${words[i]}") ;;
      -*) ;;
      *) sub=${words[i]}; break ;;
    esac
  done

  case $prev in
    --port)
      # `ports` prints a name (if any) and the base address a line; either selects the port.
      local ports
      # The fields up to the address: not "(default)", nor the simulated card's closing line.
      ports=$("$program" "${sim[@]}" ports 2>/dev/null |
        awk '{ n = 0; for (f = 1; f <= NF; f++) if ($f ~ /^0x[0-9A-Fa-f]+$/) n = f; for (f = 1; f <= n; f++) print $f }')
      COMPREPLY=($(compgen -W "$ports" -- "$cur"))
      return ;;
    --chip | --sim-chip)
      COMPREPLY=($(compgen -W "8515 4414" -- "$cur"))
      return ;;
    --flash | --int | --ext | --trace | --log)
      _filedir
      return ;;
  esac
  if [[ $prev == --sim && $split == true ]]; then  # --sim=CARD_FILE
    _filedir
    return
  fi

  if [[ -z $sub && $cur != -* ]]; then
    local subcommands
    subcommands=$("$program" --help 2>/dev/null | awk '/^Subcommands:/ { on = 1; next } on && /^[^ ]/ { on = 0 } on && /^  [a-z]/ { print $1 }')
    COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
    return
  fi
  local options
  options=$("$program" ${sub:+"$sub"} --help 2>/dev/null | grep -oE '(^|[ ,])--?[A-Za-z][-A-Za-z0-9]*' | tr -d ' ,' | sort -u)
  COMPREPLY=($(compgen -W "$options" -- "$cur"))
} && complete -F _tamrick_cli tamrick-cli
