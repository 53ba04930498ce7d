/*
 * Decides from the arguments whether to run the program or only print something, and builds the
 * version and help texts from the settings.
 */
#include "shell/app/command_line.h"

namespace pelvar {

CommandLineRequest command_line_request(const std::vector<std::string>& args) {
    if (args.empty()) return CommandLineRequest::run;
    // Position matters: "--version x" prints the version, while "x --version" runs the program.
    if (args.front() == "--version") return CommandLineRequest::print_version;
    if (args.front() == "--help") return CommandLineRequest::print_help;
    return CommandLineRequest::run;
}

std::string version_text(const Settings& settings) {
    return settings.product_name + " " + settings.version + "\n";
}

std::string help_text(const Settings& settings) {
    auto schemes = deep_link_schemes(settings.facility_settings("deep-link"));
    std::string scheme = schemes.empty() ? "pelvar" : schemes.front();
    return "Uso: pelvar [LINK]\n"
           "     pelvar --version | --help\n"
           "\n"
           "Abre o " + settings.product_name + " numa janela própria. Um link de acesso (" + scheme +
           "://login?code=...)\n"
           "entra na conta; com o programa já aberto, o link vai para a janela aberta.\n"
           "\n"
           "  --version   mostra a versão e termina\n"
           "  --help      mostra esta ajuda e termina\n"
           "\n"
           "Variáveis de ambiente:\n"
           "  PELVAR_URL       outro endereço para o aplicativo web\n"
           "  PELVAR_API_URL   outro endereço para o serviço dos links de acesso\n";
}

}  // namespace pelvar
