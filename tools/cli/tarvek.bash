# bash completion for tarvek: commands, subcommands, options, formats, and the logical names
# and resource strings of the bus for the instrument argument.
_tarvek_instruments() {
    tarvek names list --json 2>/dev/null | sed -n 's/^ *"name": "\(.*\)",$/\1/p'
    tarvek find 2>/dev/null
}

_tarvek() {
    local cur prev words cword
    _init_completion || return

    local commands="list info find reg cmd status caps write read events names watch doctor sim help"
    local command="" sub="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=${words[i]}
                elif [[ -z $sub && ($command == reg || $command == names || $command == sim) ]]; then
                    sub=${words[i]}
                fi
                ;;
        esac
    done

    case $prev in
        --as) COMPREPLY=($(compgen -W "hex u8 u16 u32 i8 i16 i32 f32 text bits" -- "$cur")); return ;;
        --file | --out) _filedir; return ;;
        --channel | --size | --class | --max | --id | --count | --timeout | --timeout-ms | --interval-ms) return ;;
    esac

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local options=""
    case $command in
        list) options="--json" ;;
        info) options="--json --timeout-ms" ;;
        find) options="--json" ;;
        reg)
            if [[ -z $sub ]]; then
                COMPREPLY=($(compgen -W "get set" -- "$cur"))
                return
            fi
            options="--channel --size --as --timeout-ms"
            [[ $sub == get ]] && options+=" --json"
            [[ $sub == set ]] && options+=" --empty --no-wait"
            ;;
        cmd) options="--no-wait --timeout-ms" ;;
        status) options="--json --timeout-ms" ;;
        caps) options="--channel --size --as --json --timeout-ms" ;;
        write) options="--class --file --empty --timeout-ms" ;;
        read) options="--class --max --gather --raw --hex --out --timeout-ms" ;;
        events) options="--follow --id --json --count --timeout --interval-ms --timeout-ms" ;;
        names)
            if [[ -z $sub ]]; then
                COMPREPLY=($(compgen -W "list show add rename rm" -- "$cur"))
                return
            fi
            options="--machine"
            [[ $sub == list || $sub == show ]] && options+=" --json"
            [[ $sub == add ]] && options+=" --model"
            ;;
        watch) options="--json --initial --count --timeout --interval-ms" ;;
        doctor) options="--json" ;;
        sim) [[ -z $sub ]] && COMPREPLY=($(compgen -W "reset" -- "$cur")) && return ;;
        help) [[ $cur != -* ]] && COMPREPLY=($(compgen -W "$commands" -- "$cur")) && return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
    elif [[ $command != list && $command != find && $command != watch && $command != names ]]; then
        local IFS=$'\n'
        COMPREPLY=($(compgen -W "$(_tarvek_instruments)" -- "$cur"))
    elif [[ $command == names && ($sub == show || $sub == rename || $sub == rm) ]]; then
        local IFS=$'\n'
        COMPREPLY=($(compgen -W "$(tarvek names list --json 2>/dev/null | sed -n 's/^ *"name": "\(.*\)",$/\1/p')" -- "$cur"))
    fi
} &&
    complete -F _tarvek tarvek
