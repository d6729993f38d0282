/*
 * Holds a completion script template for each supported shell, with the help text on how to load
 * it. The scripts know nothing of the commands: each calls the program back with the words before
 * the cursor and the current one, then reads a directive line followed by candidates. fill() puts
 * the program name, an identifier made from it and the hidden request word into a template.
 * completionShells() ties each shell's name, instructions and script together for the commands
 * built from them.
 */
#include "cli/completion_scripts.hpp"

#include <string_view>

namespace kelbo::cli {
namespace {

// A shell identifier made from the program name: letters, digits and underscores.
std::string identifier(const std::string& program) {
  std::string id;
  for (const char c : program) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // "my-app" becomes "my_app". A leading digit is kept, which works because the templates put an
    // underscore before the identifier in function names.
    id.push_back(plain ? c : '_');
  }
  return id;
}

// Replaces @PROGRAM@, @ID@ and @REQUEST@ in a script template.
std::string fill(std::string_view text, const std::string& program, bool descriptions) {
  // These words must match kCompleteRequest and kCompleteRequestNoDescriptions, or the scripts
  // would call a command that does not exist.
  const std::string request = descriptions ? "__complete" : "__completeNoDesc";
  std::string out;
  while (!text.empty()) {
    const std::size_t at = text.find('@');
    // With no "@" left, at is npos and this copies the whole rest.
    out.append(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at);
    if (text.starts_with("@PROGRAM@")) {
      // The number removed is the length of the placeholder: 9 here, 4 for @ID@. The inserted text
      // goes straight to out and is not scanned again, so an "@" in the program name stays as it
      // is.
      out += program, text.remove_prefix(9);
    } else if (text.starts_with("@ID@")) {
      out += identifier(program), text.remove_prefix(4);
    } else if (text.starts_with("@REQUEST@")) {
      out += request, text.remove_prefix(9);
    } else {
      // Shell code has "@" signs of its own, as in "${names[@]}". Such a sign is copied and
      // skipped alone, so the loop moves on.
      out.push_back('@'), text.remove_prefix(1);
    }
  }
  return out;
}

// Command substitution strips the trailing newline, so an answer without candidates is just ":1";
// the test for a newline keeps that directive out of body. bash sets COMP_TYPE to 63, the code of
// "?", when it lists candidates after repeated tabs, so the form with descriptions is shown but
// not inserted. File names come from "-o default" once COMPREPLY is empty, and compopt turns that
// off for ":1". The quoted "$cur" passes an empty word on, which the program needs as the word at
// the cursor.
constexpr std::string_view kBashScript = R"SCRIPT(# bash completion for @PROGRAM@
# Load it with: source <(@PROGRAM@ completion bash)

__@ID@_complete() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local out
    out=$("${COMP_WORDS[0]}" @REQUEST@ "${COMP_WORDS[@]:1:COMP_CWORD-1}" "$cur" 2>/dev/null) || return 0
    local directive=${out%%$'\n'*}
    local body=
    [[ $out == *$'\n'* ]] && body=${out#*$'\n'}
    local -a names=() shown=()
    local line
    while IFS= read -r line; do
        [[ -n $line ]] || continue
        names+=("${line%%$'\t'*}")
        if [[ $line == *$'\t'* ]]; then
            shown+=("${line%%$'\t'*}  (${line#*$'\t'})")
        else
            shown+=("$line")
        fi
    done <<< "$body"
    # Descriptions only when bash lists the candidates, never when it inserts one.
    if (( ${#names[@]} > 1 )) && [[ ${COMP_TYPE-} == 63 ]]; then
        COMPREPLY=("${shown[@]}")
    else
        COMPREPLY=("${names[@]}")
    fi
    if [[ $directive == :1 ]] && (( ${#COMPREPLY[@]} == 0 )); then
        compopt +o default 2>/dev/null
    fi
    return 0
}

complete -o default -F __@ID@_complete @PROGRAM@
)SCRIPT";

// The quoted "(@)" expansions keep empty words as separate arguments. _describe splits its entries
// at the first plain colon, so colons in names are escaped. The closing test serves both ways of
// loading: autoloaded from fpath, the file's body runs as the function itself, so it must call the
// newly defined function with the same arguments; when sourced, it only registers it with compdef.
constexpr std::string_view kZshScript = R"SCRIPT(#compdef @PROGRAM@
# zsh completion for @PROGRAM@
# Load it with: source <(@PROGRAM@ completion zsh)   (after compinit)

_@ID@() {
    local -a lines candidates
    local out directive line name
    out=$("${words[1]}" @REQUEST@ "${(@)words[2,CURRENT-1]}" "${words[CURRENT]}" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    directive=${lines[1]}
    for line in "${(@)lines[2,-1]}"; do
        [[ -n $line ]] || continue
        name=${line%%$'\t'*}
        name=${name//:/\\:}
        if [[ $line == *$'\t'* ]]; then
            candidates+=("${name}:${line#*$'\t'}")
        else
            candidates+=("${name}")
        fi
    done
    if (( ${#candidates} )); then
        _describe -t @ID@ 'completions' candidates
    elif [[ $directive != :1 ]]; then
        _files
    fi
}

if [[ "${funcstack[1]}" == "_@ID@" ]]; then
    _@ID@ "$@"
else
    compdef _@ID@ @PROGRAM@
fi
)SCRIPT";

// fish reads "name<tab>description" lines itself, so candidates are printed unchanged once the
// directive is removed from the list. The "-f" switches off fish's own file names, which is why
// the function has to ask for paths when the directive is not ":1". Since "set" keeps the status
// of the command substitution, "or return" ends the completion if the program fails. The "-e" line
// first erases completions registered earlier for the program.
constexpr std::string_view kFishScript = R"SCRIPT(# fish completion for @PROGRAM@
# Load it with: @PROGRAM@ completion fish | source

function __@ID@_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l out ($tokens[1] @REQUEST@ $tokens[2..-1] $current 2>/dev/null)
    or return
    set -l directive $out[1]
    set -e out[1]
    if test (count $out) -eq 0
        if test "$directive" != ":1"
            __fish_complete_path $current
        end
        return
    end
    printf '%s\n' $out
end

complete -c @PROGRAM@ -e
complete -c @PROGRAM@ -f -a '(__@ID@_complete)'
)SCRIPT";

// Only elements that end before the cursor count as earlier words; the one being typed arrives in
// $WordToComplete. PowerShell falls back to file names when the block returns nothing, so ":0"
// without candidates returns early, while ":1" without candidates gives an empty string to prevent
// that. Splitting into at most 2 parts keeps further tabs in the description. CompletionResult
// does not accept an empty tooltip, so the name stands in for a missing description.
constexpr std::string_view kPowerShellScript = R"SCRIPT(# powershell completion for @PROGRAM@
# Load it with: @PROGRAM@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -CommandName '@PROGRAM@' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $elements = @($CommandAst.CommandElements | Where-Object { $_.Extent.EndOffset -lt $CursorPosition })
    $program = $elements[0].ToString()
    $words = @()
    if ($elements.Count -gt 1) {
        $words = @($elements[1..($elements.Count - 1)] | ForEach-Object { $_.ToString() })
    }
    $current = $WordToComplete
    # Before 7.3 an empty argument is dropped on its way to a native program.
    if ($current -eq '' -and ($PSVersionTable.PSVersion -lt [version]'7.3' -or $PSNativeCommandArgumentPassing -eq 'Legacy')) {
        $current = '""'
    }
    $output = @(& $program @REQUEST@ @words $current 2>$null)
    if ($output.Count -eq 0) { return }
    $directive = $output[0]
    $candidates = @($output | Select-Object -Skip 1 | Where-Object { $_ -ne '' })
    if ($candidates.Count -eq 0 -and $directive -ne ':1') { return }
    foreach ($line in $candidates) {
        $parts = $line -split "`t", 2
        $name = $parts[0]
        $description = if ($parts.Count -gt 1) { $parts[1] } else { $name }
        [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $description)
    }
    if ($candidates.Count -eq 0) { '' }
}
)SCRIPT";

// Becomes the long help of `completion bash`. The name is joined in directly here, as these texts
// do not pass through fill().
std::string bashInstructions(const std::string& program) {
  return "Generate the autocompletion script for the bash shell.\n\n"
         "It needs bash 4 or later.\n\n"
         "To load completions in your current shell session:\n\n"
         "\tsource <(" +
         program +
         " completion bash)\n\n"
         "To load completions for every new session, save the output once:\n\n"
         "\t" +
         program + " completion bash > ~/.local/share/bash-completion/completions/" + program +
         "\n\n"
         "You will need to start a new shell for this setup to take effect.\n";
}

// The saved file needs the leading underscore because compinit looks for such names in $fpath and
// reads their "#compdef" line.
std::string zshInstructions(const std::string& program) {
  return "Generate the autocompletion script for the zsh shell.\n\n"
         "Completion must be initialised first; if it is not, add this to ~/.zshrc once:\n\n"
         "\tautoload -U compinit; compinit\n\n"
         "To load completions in your current shell session:\n\n"
         "\tsource <(" +
         program +
         " completion zsh)\n\n"
         "To load completions for every new session, save the output once as a file named _" +
         program +
         " in a directory of your $fpath:\n\n"
         "\t" +
         program + " completion zsh > \"${fpath[1]}/_" + program +
         "\"\n\n"
         "You will need to start a new shell for this setup to take effect.\n";
}

// fish finds a saved script by its file name, so the file has to be called after the program.
std::string fishInstructions(const std::string& program) {
  return "Generate the autocompletion script for the fish shell.\n\n"
         "To load completions in your current shell session:\n\n"
         "\t" +
         program +
         " completion fish | source\n\n"
         "To load completions for every new session, save the output once:\n\n"
         "\t" +
         program + " completion fish > ~/.config/fish/completions/" + program +
         ".fish\n\n"
         "You will need to start a new shell for this setup to take effect.\n";
}

std::string powerShellInstructions(const std::string& program) {
  return "Generate the autocompletion script for powershell.\n\n"
         "To load completions in your current shell session:\n\n"
         "\t" +
         program +
         " completion powershell | Out-String | Invoke-Expression\n\n"
         "To load completions for every new session, add the line above to your powershell "
         "profile.\n";
}

// This and the three functions below give the templates the common signature that the table in
// completionShells() stores.
std::string bashScript(const std::string& program, bool descriptions) {
  return fill(kBashScript, program, descriptions);
}
std::string zshScript(const std::string& program, bool descriptions) {
  return fill(kZshScript, program, descriptions);
}
std::string fishScript(const std::string& program, bool descriptions) {
  return fill(kFishScript, program, descriptions);
}
std::string powerShellScript(const std::string& program, bool descriptions) {
  return fill(kPowerShellScript, program, descriptions);
}

}  // namespace

const std::vector<CompletionShell>& completionShells() {
  // Built on the first call and kept until the program ends. The shell commands hold references to
  // its elements, so the table must not change or be returned by value.
  static const std::vector<CompletionShell> shells{
      {"bash", bashInstructions, bashScript},
      {"zsh", zshInstructions, zshScript},
      {"fish", fishInstructions, fishScript},
      {"powershell", powerShellInstructions, powerShellScript},
  };
  return shells;
}

}  // namespace kelbo::cli
